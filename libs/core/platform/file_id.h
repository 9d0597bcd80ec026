// The identity of a file on disk, so that a file reached through several hard
// links is counted once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velkor::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;  // inode number, or the file index on Windows
  uint64_t size = 0;   // bytes the file holds
  bool operator==(const FileIdentity&) const = default;
};

// The identity of `path` without following a final link; none when it cannot
// be read.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

}  // namespace velkor::platform
