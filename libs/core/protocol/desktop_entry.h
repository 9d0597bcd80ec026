// The freedesktop.org desktop entry through which Linux desktops hand
// velkor:// links to the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::protocol {

// File name (and desktop-file ID) of the entry.
inline constexpr std::string_view DesktopFileName = "velkor-url-handler.desktop";
inline constexpr std::string_view SchemeMimeType = "x-scheme-handler/velkor";

// The program path as one argument of an Exec key: in double quotes, with
// '"', '`', '$' and '\' escaped by a backslash, then the string-value escapes
// applied (so a backslash ends up as four), '%' doubled and line breaks
// written as \n / \r.
std::string quoteExecArgument(std::string_view path);

// The whole desktop entry for `executable`.
std::string desktopEntry(const std::filesystem::path& executable);

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
Result<std::filesystem::path> applicationsDir();

// Removes `desktopID` from the x-scheme-handler/velkor lines of a
// mimeapps.list text; returns the text unchanged when it does not occur.
std::string removeSchemeAssociation(std::string_view mimeapps, std::string_view desktopID);

}  // namespace velkor::protocol
