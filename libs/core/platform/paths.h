// Folders and paths the operating system provides.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace velkor::platform {

// The per-user configuration folder: $XDG_CONFIG_HOME, else ~/.config
// (Windows: %APPDATA%, else the roaming application-data known folder).
// Empty when neither can be determined.
std::optional<std::filesystem::path> userConfigDir();
// The user's home folder ($HOME; Windows: %USERPROFILE%, else the profile
// known folder).
std::optional<std::filesystem::path> homeDir();
// The temporary folder ($TMPDIR, else /tmp; Windows: GetTempPath).
std::filesystem::path tempDir();
// The running program's own path.
Result<std::filesystem::path> executablePath();

}  // namespace velkor::platform
