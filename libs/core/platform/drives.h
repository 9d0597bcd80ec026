// Drive roots and game-folder candidates that depend on the operating system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velkor::platform {

// Drive names ("C:") whose root folder exists, A to Z; empty on systems
// without drive letters.
std::vector<std::string> availableDrives();

// Extra AddOns folder candidates for the ESO sub-folder `sub` ("live" or
// "pts") beyond the Windows-style ones, in the order they should be tried.
// On Linux these are the Steam/Proton prefixes of every Steam library; on
// Windows the Documents known folder, when it has moved away from
// <home>\Documents and <home>\OneDrive\Documents.
std::vector<std::filesystem::path> extraAddonFolderCandidates(const std::filesystem::path& home,
                                                             const std::string& sub);

}  // namespace velkor::platform
