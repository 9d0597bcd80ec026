// The file system calls of files.h on Windows: wide Win32 functions, with
// C library descriptors made from their handles (_open_osfhandle) so the
// core reads and writes them as on Linux. Every path is given in the
// extended form (\\?\C:\...) so names past 260 characters work.
//
// "In use": Linux marks a file or folder as owned by this process with a
// lock on it; here the owner keeps a handle open and isHeldElsewhere opens
// the entry without sharing, which Windows refuses while any other handle
// to it is open (ERROR_SHARING_VIOLATION).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <random>

#include "platform/files.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace {

int errnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

int fromLastError() {
  errno = errnoOf(::GetLastError());
  return errno;
}

int64_t toUnixSeconds(const FILETIME& ft, long* nsec) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  const uint64_t ticks = v.QuadPart - 116444736000000000ull;  // 100 ns since 1970
  if (nsec != nullptr) *nsec = static_cast<long>((ticks % 10000000ull) * 100);
  return static_cast<int64_t>(ticks / 10000000ull);
}

void fill(DWORD attrs, uint64_t size, const FILETIME& written, FileInfo& out) {
  out.isLink = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.isDirectory = !out.isLink && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.isRegular = !out.isLink && !out.isDirectory && (attrs & FILE_ATTRIBUTE_DEVICE) == 0;
  out.mode = out.isDirectory ? 0755 : ((attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
  out.size = out.isDirectory ? 0 : size;
  long nsec = 0;
  out.modified.tv_sec = static_cast<std::time_t>(toUnixSeconds(written, &nsec));
  out.modified.tv_nsec = nsec;
  out.changedSeconds = static_cast<int64_t>(out.modified.tv_sec);
}

int handleInfo(HANDLE h, FileInfo& out) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!::GetFileInformationByHandle(h, &bi)) return fromLastError();
  DWORD attrs = bi.dwFileAttributes;
  if (::GetFileType(h) != FILE_TYPE_DISK) attrs |= FILE_ATTRIBUTE_DEVICE;
  fill(attrs, (static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow, bi.ftLastWriteTime, out);
  return 0;
}

int toDescriptor(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    fromLastError();
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string randomName() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 gen{std::random_device{}() ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^
                                          ::GetTickCount64()};
  std::string s(6, 'a');
  for (char& c : s) c = letters[gen() % (sizeof letters - 1)];
  return s;
}

// Fills in the "XXXXXX" and tries `make` until a name is free.
template <class Make>
int unique(std::string& pathTemplate, size_t suffixLength, Make make) {
  if (pathTemplate.size() < 6 + suffixLength) {
    errno = EINVAL;
    return -1;
  }
  const size_t at = pathTemplate.size() - suffixLength - 6;
  if (pathTemplate.compare(at, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pathTemplate;
    name.replace(at, 6, randomName());
    int r = make(name);
    if (r >= 0) {
      pathTemplate = name;
      return r;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

stdfs::path longPath(const stdfs::path& path) { return stdfs::path(win32::extendedPath(path)); }

namespace {
// Deletes one extended path and what is below it; the first failure is kept.
void removeExtended(const std::wstring& p, DWORD& firstError) {
  const DWORD attrs = ::GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return;
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  const bool dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (dir && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileExW((p + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        removeExtended(p + L"\\" + name, firstError);
      } while (::FindNextFileW(h, &fd));
      ::FindClose(h);
    }
  }
  // A link to a folder is removed as a folder, never through it.
  const BOOL ok = dir ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str());
  if (!ok && firstError == ERROR_SUCCESS) firstError = ::GetLastError();
}
}  // namespace

void removeAll(const stdfs::path& path, std::error_code& ec) {
  ec.clear();
  DWORD err = ERROR_SUCCESS;
  removeExtended(win32::extendedPath(path), err);
  if (err != ERROR_SUCCESS) ec = std::error_code(errnoOf(err), std::generic_category());
}

int linkInfo(const stdfs::path& path, FileInfo& out) {
  HANDLE h = ::CreateFileW(win32::extendedPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fromLastError();
  int r = handleInfo(h, out);
  ::CloseHandle(h);
  return r;
}

int followInfo(const stdfs::path& path, FileInfo& out) {
  HANDLE h = ::CreateFileW(win32::extendedPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fromLastError();
  int r = handleInfo(h, out);
  ::CloseHandle(h);
  return r;
}

int descriptorInfo(int fd, FileInfo& out) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return errno = EBADF;
  return handleInfo(h, out);
}

int openForReading(const stdfs::path& path, bool noFollow) {
  // Others may go on reading and writing (the game keeps files open); the
  // file may also be renamed or deleted meanwhile, as on Linux.
  // A folder opens too (as open() does on Linux), so that the caller's type
  // check says "not a regular file" rather than "permission denied".
  HANDLE h = ::CreateFileW(win32::extendedPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS |
                               (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                           nullptr);
  if (h != INVALID_HANDLE_VALUE && noFollow) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::CloseHandle(h);
      errno = ELOOP;
      return -1;
    }
  }
  return toDescriptor(h, _O_RDONLY);
}

int createForWriting(const stdfs::path& path, uint32_t mode) {
  const std::wstring p = win32::extendedPath(path);
  // Never through a link: an existing reparse point is refused.
  DWORD attrs = ::GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = ELOOP;
    return -1;
  }
  // No sharing for writing: a reader sees the whole file or none, and a file
  // another program holds open for writing gives "in use".
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY, nullptr);
  return toDescriptor(h, 0);
}

int createUnique(std::string& pathTemplate, size_t suffixLength) {
  return unique(pathTemplate, suffixLength, [](const std::string& name) {
    HANDLE h = ::CreateFileW(win32::extendedPath(stdfs::path(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    return toDescriptor(h, 0);
  });
}

int makeUniqueFolder(std::string& pathTemplate) {
  int r = unique(pathTemplate, 0, [](const std::string& name) {
    if (::CreateDirectoryW(win32::extendedPath(stdfs::path(name)).c_str(), nullptr)) return 0;
    fromLastError();
    return -1;
  });
  return r < 0 ? errno : 0;
}

int makeFolder(const stdfs::path& path, uint32_t) {
  return ::CreateDirectoryW(win32::extendedPath(path).c_str(), nullptr) ? 0 : fromLastError();
}

void holdOpenFile(int) {}  // its open handle is the mark

// An open handle would keep the folder's name taken even once it is
// deleted, and an empty folder that a rename is to replace must go first
// (below); owned folders are told by the process ID in their name and their
// age alone.
int holdFolder(const stdfs::path&) { return -1; }

bool isHeldElsewhere(const stdfs::path& path, FileInfo& info, bool& exists) {
  exists = linkInfo(path, info) == 0;
  if (!exists || info.isLink) return false;
  HANDLE h = ::CreateFileW(win32::extendedPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return false;
}

void setMode(const stdfs::path& path, uint32_t mode) {
  const std::wstring p = win32::extendedPath(path);
  DWORD attrs = ::GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
  DWORD want = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs) ::SetFileAttributesW(p.c_str(), want);
}

void setDescriptorMode(int fd, uint32_t mode) {
  FILE_BASIC_INFO bi{};
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandleEx(h, FileBasicInfo, &bi, sizeof bi)) return;
  DWORD want = (mode & 0200) ? (bi.FileAttributes & ~FILE_ATTRIBUTE_READONLY) : (bi.FileAttributes | FILE_ATTRIBUTE_READONLY);
  if (want == 0) want = FILE_ATTRIBUTE_NORMAL;
  if (want == bi.FileAttributes) return;
  bi.FileAttributes = want;
  ::SetFileInformationByHandle(h, FileBasicInfo, &bi, sizeof bi);
}

uint32_t creationMask() { return 022; }

int syncDescriptor(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return errno = EBADF;
  return ::FlushFileBuffers(h) ? 0 : fromLastError();
}

std::ptrdiff_t readAt(int fd, void* buf, size_t n, uint64_t offset) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n);
  if (!::ReadFile(h, buf, want, &got, &ov)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    fromLastError();
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

int replaceEntry(const stdfs::path& from, const stdfs::path& to) {
  const std::wstring f = win32::extendedPath(from);
  const std::wstring t = win32::extendedPath(to);
  if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  DWORD err = ::GetLastError();
  // rename() replaces an empty folder with a folder; MoveFileExW replaces
  // files only. The empty folder goes first (nothing is lost if the move
  // then fails: it was empty).
  const DWORD fromAttrs = ::GetFileAttributesW(f.c_str());
  const DWORD toAttrs = ::GetFileAttributesW(t.c_str());
  if (fromAttrs != INVALID_FILE_ATTRIBUTES && (fromAttrs & FILE_ATTRIBUTE_DIRECTORY) &&
      toAttrs != INVALID_FILE_ATTRIBUTES && (toAttrs & FILE_ATTRIBUTE_DIRECTORY) &&
      !(toAttrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!::RemoveDirectoryW(t.c_str())) {
      err = ::GetLastError();
      errno = err == ERROR_DIR_NOT_EMPTY ? ENOTEMPTY : errnoOf(err);
      return errno;
    }
    if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    err = ::GetLastError();
  }
  // Held open by another program without delete sharing: Windows says
  // "access denied"; tell it apart from a real lack of rights.
  if (err == ERROR_ACCESS_DENIED) {
    HANDLE probe = ::CreateFileW(t.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
      errno = EBUSY;
      return errno;
    }
    if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
  }
  // A read-only target is replaced as rename() replaces it on Linux.
  if (err == ERROR_ACCESS_DENIED) {
    DWORD attrs = ::GetFileAttributesW(t.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetFileAttributesW(t.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
      if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
      err = ::GetLastError();
      ::SetFileAttributesW(t.c_str(), attrs);
    }
  }
  errno = errnoOf(err);
  return errno;
}

int removeFile(const stdfs::path& path) {
  const std::wstring p = win32::extendedPath(path);
  if (::DeleteFileW(p.c_str())) return 0;
  DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED) {
    DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
      if (::DeleteFileW(p.c_str())) return 0;
      err = ::GetLastError();
    }
  }
  errno = errnoOf(err);
  return errno;
}

int hardLink(const stdfs::path& from, const stdfs::path& to) {
  if (::CreateHardLinkW(win32::extendedPath(to).c_str(), win32::extendedPath(from).c_str(), nullptr)) return 0;
  return fromLastError();
}

bool freeSpace(const stdfs::path& path, uint64_t& bytes) {
  ULARGE_INTEGER avail{};
  if (!::GetDiskFreeSpaceExW(win32::extendedPath(path).c_str(), &avail, nullptr, nullptr)) return false;
  bytes = avail.QuadPart;
  return true;
}

int64_t processId() { return static_cast<int64_t>(::GetCurrentProcessId()); }

bool processExists(int64_t pid) {
  if (pid == processId()) return true;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return alive;
}

bool localTime(std::time_t t, std::tm& out, long& utcOffset) {
  if (::localtime_s(&out, &t) != 0) return false;
  std::tm utc{};
  if (::gmtime_s(&utc, &t) != 0) return false;
  // The offset is the difference of the two readings of the same instant.
  utc.tm_isdst = out.tm_isdst;
  const std::time_t asLocal = ::mktime(&utc);
  utcOffset = static_cast<long>(t - asLocal);
  return true;
}

bool utcTime(std::time_t t, std::tm& out) { return ::gmtime_s(&out, &t) == 0; }

bool descriptorOpen(int fd) { return ::_get_osfhandle(fd) != -1; }

int openForAppending(const stdfs::path& path, uint32_t) {
  // Others may read the log while it is written (and rotate it away).
  HANDLE h = ::CreateFileW(win32::extendedPath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  int fd = toDescriptor(h, _O_WRONLY | _O_APPEND);
  if (fd >= 0 && fd <= 2) {
    int high = ::_dup(fd);
    while (high >= 0 && high <= 2) high = ::_dup(fd);  // (numbers taken stay taken: never more than three)
    ::_close(fd);
    fd = high;
  }
  return fd;
}

void withBrokenPipeHeld(bool (*write)(void*), void* arg) { (void)write(arg); }  // no SIGPIPE on Windows

int64_t nowSeconds() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  return toUnixSeconds(ft, nullptr);
}

}  // namespace velkor::platform
