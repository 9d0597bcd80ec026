// What the test helpers need from the system they run on, one form per
// system (host_linux.cpp, host_windows.cpp): digests for the fake servers,
// made apart from the core's own crypto where the system allows it, and a
// process ID that belongs to no running process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkor::testing {

std::string hostMd5Hex(const std::string& bytes);
std::array<unsigned char, 32> hostSha256(const std::string& bytes);
std::string hostBase64(const unsigned char* data, size_t n);
void hostRandomBytes(unsigned char* out, size_t n);
// The ID of a process that has ended.
int deadPid();

// Special files the file-reading checks must refuse. Each makes one at
// `path` and says whether it could: a named pipe (FIFO) and a symbolic link
// to an endless device (/dev/zero), which Windows' file system cannot hold.
bool hostMakeFifo(const std::filesystem::path& path);
bool hostMakeEndlessDeviceLink(const std::filesystem::path& path);
// The file's (not a link's target's) modification time in milliseconds since
// the epoch, as the system stores it.
int64_t hostMtimeMillis(const std::filesystem::path& path);
// How many names (hard links) the file has; 0 when it cannot be read.
uint64_t hostLinkCount(const std::filesystem::path& path);
// Whether files carry Unix permission bits of their own (not on Windows,
// where the platform layer derives 0644/0755/0444 from the read-only flag).
bool hostHasUnixModes();
// Runs `body` as a user who cannot write into read-only folders: this
// process when it is not root, else a child process that drops to "nobody"
// (Linux). Returns the body's exit status, or 77 when that cannot be done
// (always on Windows, where a folder's read-only flag does not keep files
// from being created in it).
int hostAsUnprivileged(const std::function<int()>& body);

// Limits the size of files this process may write (a full disk, as far as
// the writer can tell); restored when the object goes. Linux only: where
// supported() is false the object does nothing.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  static bool supported();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace velkor::testing
