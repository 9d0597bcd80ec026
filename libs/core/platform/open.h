// Opening folders and web links with the user's default handler: the file
// manager for a folder (the AddOns folder of an addon, the backup folder), the
// web browser for a link.
//
// Only folders and http(s) links are opened. Opening a file with its default
// handler runs it when it is a program or a script, and the names of the
// AddOns folder come from downloaded archives.
//
// Windows: ShellExecuteEx with the "Folder" class or the link's scheme.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::platform {

// Opens an existing folder in the file manager.
Result<void> openFolder(const std::filesystem::path& folder);

// Opens an http:// or https:// link in the web browser; any other text is
// refused with an error of kind InvalidArgument.
Result<void> openURL(std::string_view url);

// Opens a sign-in page in the user's browser (the link comes from the
// program itself); on Linux it waits for xdg-open to hand it over.
Result<void> openSignInPage(const std::string& url);

}  // namespace velkor::platform
