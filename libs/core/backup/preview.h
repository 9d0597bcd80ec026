// The restore preview: what restoring a backup archive would do to a
// SavedVariables folder, worked out from the archive and the folder without
// writing anything. A restore replaces the folder's contents with the
// archive's, so every file of the archive is either new or replaces a file of
// the same path, and every file of the folder that the archive lacks goes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace velkor::backup {

// The addon a SavedVariables file belongs to: the first element of its path
// relative to the folder ("/" separators), without a closing ".lua" (any
// letter case). "Azurah.lua" and "Azurah/extra.lua" both belong to "Azurah".
// A partial restore chooses files by this name.
std::string RestoreAddonName(std::string_view relPath);

// Whether two addon names are the same one (ASCII letters compared without
// case, as the game's Windows file system does).
bool SameRestoreAddon(std::string_view a, std::string_view b);

// A file the restore would add, remove or keep, by its path relative to the
// SavedVariables folder ("/" separators).
struct RestoreFile {
  std::string Path;
  int64_t Size = 0;
  bool operator==(const RestoreFile&) const = default;
};

// A file whose content the restore would replace.
struct RestoreChange {
  std::string Path;
  int64_t OldSize = 0;  // in the folder now
  int64_t NewSize = 0;  // in the archive
  bool operator==(const RestoreChange&) const = default;
};

struct RestorePreview {
  std::vector<RestoreFile> Added;      // in the archive only
  std::vector<RestoreChange> Changed;  // in both, with different content
  std::vector<RestoreFile> Removed;    // in the folder only
  std::vector<RestoreFile> Kept;       // in both with the same content
  int64_t Unchanged = 0;               // the number of kept files
  // Each list is sorted by path.
  bool empty() const { return Added.empty() && Changed.empty() && Removed.empty(); }
};

// {"added":[{"path","addon","size"}],"changed":[{"path","addon","old_size","new_size"}],
//  "removed":[{"path","addon","size"}],"kept":[{"path","addon","size"}],"unchanged":N};
// the lists are [] when empty; "addon" is RestoreAddonName of the path.
void to_json(nlohmann::ordered_json& j, const RestoreFile& v);
void to_json(nlohmann::ordered_json& j, const RestoreChange& v);
void to_json(nlohmann::ordered_json& j, const RestorePreview& v);

// Compares the zip archive at `archive` with the folder `folder` (which need
// not exist: then everything is added). Entries the restore skips (names that
// would leave the folder, symbolic links) are skipped here too; folder
// entries are not listed. A file counts as changed when its size or its CRC-32
// differs from the archive entry's. Nothing is written.
// Errors: "failed to open zip reader: %w" for an archive that cannot be read,
// the system's error for a folder that cannot be walked.
Result<RestorePreview> CompareArchiveWithFolder(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder);

}  // namespace velkor::backup
