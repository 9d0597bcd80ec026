// Fast directory walking for listings that need names only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::platform {

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // a real directory, not a link to one
};

// The entries of `dir` (without "." and ".."), in no particular order.
// Links are reported as non-directories.
Result<std::vector<DirEntry>> listDirectory(const std::filesystem::path& dir);

// Calls `onDir` with the name of every directory below `root` at any depth
// (not `root` itself). Links are not followed; folders that cannot be read
// are skipped silently.
void walkDirectoryNames(const std::filesystem::path& root, const std::function<void(std::string_view)>& onDir);

// walkDirectoryNames in the same single pass, also calling `onFile` for the
// regular files (not links) of every directory at most `fileLevels` levels
// below `root` (its sub-folders are level 1; `root`'s own files are not
// reported), with that directory's path relative to `root` ("Libs/LibFoo",
// "/"-separated) and the file's name.
void walkDirectoryNamesAndFiles(const std::filesystem::path& root, const std::function<void(std::string_view)>& onDir,
                                int fileLevels,
                                const std::function<void(const std::string& dir, std::string_view file)>& onFile);

// Calls `onFile` with the name and size of every entry below `root` at any
// depth that is not a directory (links count with their own size and are not
// followed). Entries that cannot be read are skipped silently.
void walkFiles(const std::filesystem::path& root, const std::function<void(std::string_view name, uint64_t size)>& onFile);

// Modification time of `path` in milliseconds since the Unix epoch, without
// following a final link; 0 when it cannot be read.
int64_t modificationTimeMillis(const std::filesystem::path& path);

// True when both paths exist and lie on the same file system, so that a
// rename between them moves rather than copies.
bool sameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velkor::platform
