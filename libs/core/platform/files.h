// File system calls the core needs beyond std::filesystem, one form per
// system (files_linux.cpp, files_windows.cpp). Paths are the core's UTF-8
// paths; on Windows they reach only the wide ("W") Win32 functions.
//
// Descriptors are C library descriptors on both systems (read, write, close
// and fstat work on them). Failures return -1 (or a non-zero code) and leave
// the reason in errno; on Windows a file held open by another program gives
// EBUSY, which the messages tell as "in use by another program".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace velkor::platform {

namespace stdfs = std::filesystem;

// What an entry is, without following a final symbolic link (or, on
// Windows, a reparse point).
struct FileInfo {
  bool isLink = false;
  bool isRegular = false;
  bool isDirectory = false;
  uint32_t mode = 0;  // permission bits (07777); Windows: 0644/0755, 0444 when read-only
  uint64_t size = 0;
  struct timespec modified {};
  int64_t changedSeconds = 0;  // status change time (Linux), last write (Windows)
};

// The path in the form the system's own calls take at any length: the
// extended form (\\?\C:\...) on Windows, the path itself on Linux. For
// std::filesystem calls on trees that may be deep.
stdfs::path longPath(const stdfs::path& path);

// Removes `path` and everything below it, never following links (a link
// is removed itself); read-only files go too. As std::filesystem::remove_all.
void removeAll(const stdfs::path& path, std::error_code& ec);

// lstat(): 0 or an errno value.
int linkInfo(const stdfs::path& path, FileInfo& out);
// stat(), following links: 0 or an errno value.
int followInfo(const stdfs::path& path, FileInfo& out);
// fstat() of an open descriptor: 0 or an errno value.
int descriptorInfo(int fd, FileInfo& out);

// Opens for reading, never following a final link when `noFollow`, without
// blocking on a FIFO; the descriptor is not inherited by child programs.
int openForReading(const stdfs::path& path, bool noFollow);
// Creates (or truncates) a file for writing, never through a final link.
int createForWriting(const stdfs::path& path, uint32_t mode);
// A new file from `pathTemplate`, whose "XXXXXX" before the last
// `suffixLength` characters is replaced (the name is updated).
int createUnique(std::string& pathTemplate, size_t suffixLength);
// A new folder from `pathTemplate` ending in "XXXXXX": 0 or an errno value.
int makeUniqueFolder(std::string& pathTemplate);
// mkdir(): 0 or an errno value.
int makeFolder(const stdfs::path& path, uint32_t mode);

// Marks an open file as in use by this process (see isHeldElsewhere).
void holdOpenFile(int fd);
// A descriptor that keeps `folder` marked as in use while open; -1 when it
// cannot be opened.
int holdFolder(const stdfs::path& folder);
// True when another live descriptor holds the entry (holdOpenFile,
// holdFolder); false when it is free or gone. `info` gets its status.
bool isHeldElsewhere(const stdfs::path& path, FileInfo& info, bool& exists);

// Permission bits (no effect on Windows beyond the read-only flag).
void setMode(const stdfs::path& path, uint32_t mode);
void setDescriptorMode(int fd, uint32_t mode);
// The creation mask of the process (umask); 022 on Windows.
uint32_t creationMask();
// Writes the file's data through to the disk: 0 or an errno value.
int syncDescriptor(int fd);
// pread(): bytes read, or -1.
std::ptrdiff_t readAt(int fd, void* buf, size_t n, uint64_t offset);

// Replaces `to` by `from` in one step (rename; MoveFileExW with
// REPLACE_EXISTING | WRITE_THROUGH): 0 or an errno value.
int replaceEntry(const stdfs::path& from, const stdfs::path& to);
// unlink(): 0 or an errno value.
int removeFile(const stdfs::path& path);
// A hard link `to` of `from`: 0 or an errno value.
int hardLink(const stdfs::path& from, const stdfs::path& to);

// Bytes free for this user on the file system of `path`; false when unknown.
bool freeSpace(const stdfs::path& path, uint64_t& bytes);

// This process's ID, and whether a process of that ID exists.
int64_t processId();
bool processExists(int64_t pid);

// Local and UTC calendar time; `utcOffset` is the local offset in seconds
// east of UTC at that time.
bool localTime(std::time_t t, std::tm& out, long& utcOffset);
bool utcTime(std::time_t t, std::tm& out);
// True when `fd` is an open descriptor.
bool descriptorOpen(int fd);
// Opens for appending, creating it with `mode`; the descriptor is never one
// of the standard streams' numbers (0, 1, 2) and not inherited.
int openForAppending(const stdfs::path& path, uint32_t mode);
// Runs `write` (false when it failed, errno telling why) so that a console
// whose reader is gone does not end the process (SIGPIPE on Linux).
void withBrokenPipeHeld(bool (*write)(void*), void* arg);

// The current time as seconds since 1970.
int64_t nowSeconds();

}  // namespace velkor::platform
