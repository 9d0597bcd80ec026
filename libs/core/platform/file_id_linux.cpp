/*
 * Takes device, inode and size from a single lstat, so hard links to one file compare equal while
 * it stays unchanged.
 */
#include <sys/stat.h>

#include "platform/file_id.h"

namespace velkor::platform {

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size)};
}

}  // namespace velkor::platform
