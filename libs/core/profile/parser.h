// Reading and switching addons in the game's "AddOnSettings.txt".
//
// The game writes the file as header lines followed by sections:
//
//   #Version 101044
//   #AcknowledgedOutOfDateAddonsVersion 101044
//   #AddOnsEnabled 1
//   #Default
//   LibAddonMenu-2.0 1
//   #NA Megaserver-Some Character
//   pChat 0
//
// "#Default" (optional) and one "#<Megaserver>-<Character name>" section per
// character, each holding "<FolderName> <0|1>" lines. Files with the older
// "SET AddonEnabled.x.y "Name" "1"" lines are understood as well; a file that
// holds any such line is edited in that form only.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::profile {

// Longest line the file may hold, line end included.
inline constexpr size_t kMaxSettingsLine = 64 * 1024;

// The on/off state of every addon folder the file names. A missing file gives
// an empty map. Folder names are kept exactly as written; a folder that is not
// in the map counts as on.
//
// Section lines: an addon is on when the "#Default" section says 1; when
// "#Default" does not name it, when any other section says 1. A "SET
// AddonEnabled." line overrides that (a later one wins over an earlier one).
Result<std::map<std::string, bool>> ParseAddOnSettings(const std::filesystem::path& path);

// Switches one addon folder (exact, case-sensitive name) on or off and
// replaces the file atomically; every other byte of the file is kept. Holds
// the file's lock (see LockSettingsFile) for the whole read-change-write.
//
// Section form: the value is set in every section that lists the folder.
// Switching off also adds "<folder> 0" to every section that does not list it
// (a "#Default" section is added when the file has none at all). Switching on
// adds nothing, because an unlisted folder already counts as on.
// SET form: every enable line naming the folder gets the value; when none
// does, a line with the prefix of the last enable line is appended.
//
// A missing file is treated like an empty one (created when something has to
// be written). A file that holds other settings (no addon lines, no sections,
// but other text, such as the game's UserSettings.txt) is refused with an
// error and left unchanged, as is a file with a line over 64 KiB.
//
// With a character named (the text of its section header after "#", such as
// "NA Megaserver-Jo'Rakham"), only that character's section changes: its
// line for the folder gets the value, or one is added at the section's end.
// A character the file has no section for is an error and nothing is
// written; so is a character in a file of SET lines.
Result<void> SetAddonEnabledInSettings(const std::filesystem::path& path, const std::string& folderName,
                                       bool enabled, std::string_view character = {});

// The state of every addon per character, for a file with character sections.
// A character's state of a folder is its own section's line (a later line
// wins), else the "#Default" line, else on. Characters are listed once each,
// in file order. A file without character sections, or with SET lines (which
// decide for every character alike), gives no characters and no states; so
// does a missing file.
struct CharacterSettings {
  std::vector<std::string> Characters;
  std::map<std::string, std::map<std::string, bool>> Enabled;  // folder -> character -> on
};
Result<CharacterSettings> ParseCharacterSettings(const std::filesystem::path& path);
Result<CharacterSettings> ParseCharacterSettingsText(std::string_view data, const std::filesystem::path& name);

// The two operations on the file's text (`name` only names the file in
// error texts): the states the text gives, and the text with one folder
// switched. A folder name that the file's form cannot hold (a double quote in
// a SET line; a name that would not read back as its own line) is refused.
Result<std::map<std::string, bool>> ParseAddOnSettingsText(std::string_view data, const std::filesystem::path& name);
Result<std::string> SwitchAddonInSettingsText(std::string_view data, const std::filesystem::path& name,
                                              const std::string& folderName, bool enabled,
                                              std::string_view character = {});

// The lock of one settings file, shared by everything in this process that
// rewrites it (switches and profile restores). Paths are compared after
// resolving symbolic links and "..", so two spellings of one file share a
// lock. The lock is recursive: a holder may call SetAddonEnabledInSettings.
std::unique_lock<std::recursive_mutex> LockSettingsFile(const std::filesystem::path& path);

}  // namespace velkor::profile
