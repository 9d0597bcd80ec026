// File helpers. Every write that replaces a user's file goes through
// writeFileAtomic: the data lands in a temporary file in the same folder,
// is flushed to disk, gets the target's permission bits and is then renamed
// over the target, so a crash or a full disk never leaves a half-written file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::fs {

namespace stdfs = std::filesystem;

// Replaces (or creates) `path` with `data`. A new file gets `newFilePerms`;
// an existing one keeps its permission bits.
Result<void> writeFileAtomic(const stdfs::path& path, std::string_view data,
                             stdfs::perms newFilePerms = stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                         stdfs::perms::group_read | stdfs::perms::others_read);

// Removes the temporary files of writeFileAtomic (".<name>.tmp-*") in `dir`
// that a killed process left; those of writers still running stay. Returns
// how many went. writeFileAtomic calls it for a folder's first write of a run.
size_t removeAbandonedTempFiles(const stdfs::path& dir);

// Reads a whole file. A missing file gives an error of kind NotFound.
Result<std::string> readFile(const stdfs::path& path);

// A fresh, empty folder "<prefix>XXXXXX" inside `parent`.
Result<stdfs::path> makeTempDir(const stdfs::path& parent, std::string_view prefix);

}  // namespace velkor::fs
