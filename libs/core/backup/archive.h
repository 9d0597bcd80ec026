// The backup archive writer: zips a folder into memory with the layout the
// backups use (entries in a recursive walk with names sorted bytewise, "/"
// separators, folder entries ending in "/" and stored, files deflated, each
// entry with its modification time and permission bits). Files are cut into
// chunks that worker threads deflate independently; the chunks of one file
// are joined into a single deflate stream, so the archive reads like any
// other and its size stays within a fraction of a per-file compressor's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::backup {

struct ArchiveOptions {
  unsigned threads = 0;         // 0: one per processor, at most 8
  int level = 6;                // deflate level (zip's default)
  size_t chunkSize = 1 << 20;   // bytes of a file deflated as one piece
  // Called with each entry's relative name as it is added (for logging).
  std::function<void(const std::string&)> onFile;
};

// The zip archive of everything below `root` (the folder itself has no entry).
// A walk error, including a missing folder, is returned as the system's error.
Result<std::string> zipFolder(const std::filesystem::path& root, const ArchiveOptions& opts = {});

// Whether the bytes are well-formed UTF-8 (names flagged as UTF-8 in a zip
// archive must be).
bool isValidUtf8(std::string_view s);

}  // namespace velkor::backup
