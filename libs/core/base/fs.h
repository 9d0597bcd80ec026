// File helpers. Every write that replaces a user's file goes through
// writeFileAtomic: the data lands in a temporary file in the same folder,
// is flushed to disk, gets the target's permission bits and is then renamed
// over the target, so a crash or a full disk never leaves a half-written file.
#pragma once

#include <cstdint>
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


// Size limits of the whole-file reads, by what the file holds. Real files
// are far smaller (a settings file or a metadata file is a few KiB, the
// game's AddOnSettings.txt some tens of KiB); the limits only stop a damaged
// or hostile file from taking the program's memory.
inline constexpr size_t kMaxConfigFile = 4u << 20;          // config.json
inline constexpr size_t kMaxMetadataFile = 1u << 20;        // velkor.json
inline constexpr size_t kMaxAddOnSettingsFile = 8u << 20;   // AddOnSettings.txt
inline constexpr size_t kMaxManifestFile = 1u << 20;        // addon manifests (.txt, .addon)
inline constexpr size_t kMaxSmallFile = 1u << 20;           // key files, desktop entries, profile lists
inline constexpr size_t kMaxDefaultRead = 64u << 20;

// Opens a file for reading when it is a regular file: the open does not
// block (a FIFO or a device at the place of a file would otherwise stall or
// never end), and anything that is not a regular file is refused with an
// error of kind Unsupported. A missing file gives an error of kind NotFound.
// The descriptor is in blocking mode again when returned; the caller closes it.
Result<int> openRegularFile(const stdfs::path& path);

// Reads a whole regular file (see openRegularFile) of at most `maxBytes`
// bytes. A bigger file is refused with an error of kind TooLarge naming the
// limit; a missing file gives an error of kind NotFound.
Result<std::string> readFile(const stdfs::path& path, size_t maxBytes = kMaxDefaultRead);

// "1 MiB", "64 KiB", "3 bytes": a size limit as people read it.
std::string sizeText(uint64_t bytes);

// A fresh, empty folder "<prefix>XXXXXX" inside `parent`.
Result<stdfs::path> makeTempDir(const stdfs::path& parent, std::string_view prefix);

}  // namespace velkor::fs
