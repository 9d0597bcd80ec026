/*
 * Carries out the calls of files.h with POSIX and Linux system calls. Calls that yield no value
 * mostly return 0 or the errno value, while those that open a file return a descriptor, or -1 with
 * the reason left in errno. Link, path and descriptor queries share one conversion to FileInfo, so
 * their results can be compared. Ownership of a file or folder is a flock on an open descriptor:
 * it lasts until the descriptor and its duplicates are closed, and isHeldElsewhere detects it by
 * trying to take the same lock.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/files.h"

namespace velkor::platform {

namespace {

void fill(const struct stat& st, FileInfo& out) {
  out.isLink = S_ISLNK(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  out.isDirectory = S_ISDIR(st.st_mode);
  // Drops the file type bits and keeps permissions, set-ID and sticky bits: 0100644 becomes 0644.
  out.mode = st.st_mode & 07777;
  out.size = static_cast<uint64_t>(st.st_size);
  out.modified = st.st_mtim;
  // This is the inode change time, not a creation time; a chmod moves it too.
  out.changedSeconds = st.st_ctim.tv_sec;
}

// The system call runs as the argument, so errno is read straight after it, before anything can
// overwrite it.
int result(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

stdfs::path longPath(const stdfs::path& path) { return path; }

void removeAll(const stdfs::path& path, std::error_code& ec) { stdfs::remove_all(path, ec); }

int linkInfo(const stdfs::path& path, FileInfo& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  fill(st, out);
  return 0;
}

// Unlike linkInfo, this describes the target, so isLink comes out false and a dangling link gives
// ENOENT.
int followInfo(const stdfs::path& path, FileInfo& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  fill(st, out);
  return 0;
}

int descriptorInfo(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  fill(st, out);
  return 0;
}

int openForReading(const stdfs::path& path, bool noFollow) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Opened without blocking (a FIFO would wait for a writer); reads go back
  // to the ordinary mode.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int createForWriting(const stdfs::path& path, uint32_t mode) {
  // The mode, reduced by the umask, applies only to a newly created file; an existing one is
  // emptied and keeps its mode.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// The six X's must stand directly before the suffix: "aXXXXXX.part" needs suffixLength 5. On
// failure the template stays unchanged.
int createUnique(std::string& pathTemplate, size_t suffixLength) {
  std::vector<char> buf(pathTemplate.begin(), pathTemplate.end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), static_cast<int>(suffixLength), O_CLOEXEC);
  if (fd >= 0) pathTemplate = buf.data();
  return fd;
}

int makeUniqueFolder(std::string& pathTemplate) {
  std::vector<char> buf(pathTemplate.begin(), pathTemplate.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return errno;
  pathTemplate = buf.data();
  return 0;
}

int makeFolder(const stdfs::path& path, uint32_t mode) { return result(::mkdir(path.c_str(), static_cast<mode_t>(mode))); }

void holdOpenFile(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

int holdFolder(const stdfs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// A flock belongs to the open file description, so one held through another descriptor of this
// same process counts as well. If the entry can't be opened, a symbolic link included, exists
// stays false. A lock gained by the probe goes away with the close.
bool isHeldElsewhere(const stdfs::path& path, FileInfo& info, bool& exists) {
  exists = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  struct stat st {};
  exists = ::fstat(fd, &st) == 0;
  if (exists) fill(st, info);
  ::close(fd);
  return locked;
}

void setMode(const stdfs::path& path, uint32_t mode) { (void)::chmod(path.c_str(), static_cast<mode_t>(mode)); }

void setDescriptorMode(int fd, uint32_t mode) { (void)::fchmod(fd, static_cast<mode_t>(mode)); }

uint32_t creationMask() {
  // umask() can only be read by setting it, which would race with other
  // threads creating files; the kernel reports it here instead.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      // For "Umask:\t0022", substr(6) leaves "\t0022"; stoul skips the tab and reads octal, giving
      // 022.
      return static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (const std::exception&) {
      break;
    }
  }
  return 022;
}

int syncDescriptor(int fd) { return result(::fsync(fd)); }

std::ptrdiff_t readAt(int fd, void* buf, size_t n, uint64_t offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

int replaceEntry(const stdfs::path& from, const stdfs::path& to) { return result(::rename(from.c_str(), to.c_str())); }

int removeFile(const stdfs::path& path) { return result(::unlink(path.c_str())); }

int hardLink(const stdfs::path& from, const stdfs::path& to) {
  return result(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0));
}

bool freeSpace(const stdfs::path& path, uint64_t& bytes) {
  struct statvfs vs {};
  if (::statvfs(path.c_str(), &vs) != 0) return false;
  // f_bavail counts blocks open to unprivileged users in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes.
  bytes = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
  return true;
}

int64_t processId() { return ::getpid(); }

bool processExists(int64_t pid) {
  // Signal 0 delivers nothing and only checks the target; EPERM means the process exists but may
  // not be signalled.
  return pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool localTime(std::time_t t, std::tm& out, long& utcOffset) {
  if (::localtime_r(&t, &out) == nullptr) return false;
  utcOffset = out.tm_gmtoff;
  return true;
}

bool utcTime(std::time_t t, std::tm& out) { return ::gmtime_r(&t, &out) != nullptr; }

bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openForAppending(const stdfs::path& path, uint32_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // A closed standard stream handed its number to the file; keep the file
    // off it so that standard output is not the file as well.
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // close() may change errno, so the outcome of the duplication is kept for the caller.
    int err = errno;
    ::close(fd);
    errno = err;
    fd = high;
  }
  return fd;
}

void withBrokenPipeHeld(bool (*write)(void*), void* arg) {
  // Hold SIGPIPE back on this thread for the write and swallow the one this
  // write raised (unless one was already pending before).
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  // The callback must return false with errno still set by its failed write, or the signal is not
  // collected here.
  if (!write(arg) && errno == EPIPE && !wasPending) {
    const timespec zero{};
    // The zero timeout makes this a poll: with nothing pending it fails with EAGAIN and the loop
    // ends.
    while (sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  // Must come after the signal is collected; unblocking earlier would deliver it, which by default
  // ends the process.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int64_t nowSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

}  // namespace velkor::platform
