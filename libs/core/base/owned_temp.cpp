/*
 * Creates temporary files and folders that are named after their process and locked while in use,
 * and decides which such entries were left behind. The create functions build names through
 * ownedTemplate, and the object's descriptor carries the lock until it is closed. An empty path
 * means there is nothing to delete, and a descriptor of -1 nothing to close; moves and release
 * rely on both. isAbandoned reads the process ID back out of the name, so a change to
 * ownedTemplate needs a matching one there.
 */
#include "base/owned_temp.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "platform/files.h"
#include "platform/io.h"

namespace velkor::fs {

namespace {

// A process ID that is alive but holds no lock on an entry older than this
// is taken for a reused ID.
constexpr std::chrono::seconds kReusedPidAge{60};
// Names without an owner (the earlier form) are left this long.
constexpr std::chrono::seconds kUnownedAge{600};

std::string templateText(const stdfs::path& dir, std::string_view prefix, std::string_view suffix) {
  return (dir / (ownedTemplate(prefix) + std::string(suffix))).string();
}

// A change time in the future gives a negative age, which counts as young.
std::chrono::seconds ageOf(const platform::FileInfo& st) {
  // The change time: a rename (a folder moved aside) renews it.
  return std::chrono::seconds(platform::nowSeconds() - st.changedSeconds);
}

}  // namespace

// Prefix ".a.tmp-" in process 42 gives ".a.tmp-42-XXXXXX". Nothing is put between prefix and ID,
// so a prefix ending in a digit would run into the number.
std::string ownedTemplate(std::string_view prefix) {
  return std::string(prefix) + std::to_string(platform::processId()) + "-XXXXXX";
}

// ---- OwnedTempFile ----

OwnedTempFile::~OwnedTempFile() {
  if (fd_ >= 0) ::close(fd_);
  // Depends on path_ alone, so a file already closed through close() is still deleted.
  if (!path_.empty()) platform::removeFile(path_);
}

// The source is emptied explicitly because a moved-from path has no guaranteed value, and its
// destructor would delete whatever it still named.
OwnedTempFile::OwnedTempFile(OwnedTempFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})) {}

OwnedTempFile& OwnedTempFile::operator=(OwnedTempFile&& o) noexcept {
  // Without this test a self-move would delete the object's own file.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) platform::removeFile(path_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

Result<OwnedTempFile> OwnedTempFile::create(const stdfs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::string name = templateText(dir, prefix, suffix);
  // The suffix length tells where the random part ends; name then holds the real file name.
  int fd = platform::createUnique(name, suffix.size());
  if (fd < 0) return fail(systemError("create temporary file in " + dir.string(), errno));
  // Until the lock is taken, the live process ID and the young age keep isAbandoned from claiming
  // the file.
  platform::holdOpenFile(fd);
  OwnedTempFile f;
  f.fd_ = fd;
  f.path_ = name;
  return f;
}

// After a failure, part of the data may already be in the file.
Result<void> OwnedTempFile::write(std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write " + path_.string(), errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> OwnedTempFile::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the result is known, so the destructor does not close the number again
  // after a failure, when it may already belong to another file.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return fail(systemError("close " + path_.string(), errno));
  return {};
}

// Closing drops the lock, and the empty path keeps the destructor from deleting the file.
void OwnedTempFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

// ---- OwnedTempDir ----

OwnedTempDir::~OwnedTempDir() {
  // The tree goes while the lock is still held, so a sweep elsewhere leaves the half-removed
  // folder alone.
  if (!path_.empty()) (void)removeTree(path_);
  if (fd_ >= 0) ::close(fd_);
}

OwnedTempDir::OwnedTempDir(OwnedTempDir&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})) {}

OwnedTempDir& OwnedTempDir::operator=(OwnedTempDir&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) (void)removeTree(path_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

Result<OwnedTempDir> OwnedTempDir::create(const stdfs::path& parent, std::string_view prefix) {
  std::string name = templateText(parent, prefix, {});
  if (int err = platform::makeUniqueFolder(name); err != 0) {
    return fail(systemError("create folder in " + parent.string(), err));
  }
  OwnedTempDir d;
  d.path_ = name;
  d.fd_ = platform::holdFolder(d.path_);
  return d;
}

// The lock belongs to the folder that was opened, not to its path, so after a rename the old
// descriptor still refers to the former folder.
void OwnedTempDir::relock() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = platform::holdFolder(path_);
}

void OwnedTempDir::release() {
  path_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- leftovers ----

bool isAbandoned(const stdfs::path& path, std::string_view prefix) {
  std::string name = path.filename().string();
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = std::string_view(name).substr(prefix.size());
  int64_t pid = 0;
  size_t digits = 0;
  // Ten digits at most, so pid cannot overflow. "42-AbCdEf" gives 42 and is owned; "AbCdEf" or
  // "123456" has no dash after its digits and counts as unowned.
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') {
    pid = pid * 10 + (rest[digits] - '0');
    ++digits;
  }
  bool owned = digits > 0 && digits < rest.size() && rest[digits] == '-' && pid > 0;

  platform::FileInfo st;
  bool statted = false;
  bool locked = platform::isHeldElsewhere(path, st, statted);
  if (locked || !statted) return false;
  auto age = ageOf(st);
  if (!owned) return age > kUnownedAge;
  bool alive = platform::processExists(pid);
  // A dead owner's unlocked entry is abandoned at once; with a live ID it must be at least 61
  // seconds old.
  return !alive || age > kReusedPidAge;
}

std::vector<stdfs::path> abandonedEntries(const stdfs::path& dir, const std::vector<std::string>& prefixes) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (const auto& p : prefixes) {
      if (name.starts_with(p) && isAbandoned(it->path(), p)) {
        out.push_back(it->path());
        // Lists an entry once even when several prefixes match.
        break;
      }
    }
  }
  return out;
}

Result<void> removeTree(const stdfs::path& shown) {
  // Trees may be deeper than the system's short path limit.
  const stdfs::path path = platform::longPath(shown);
  std::error_code ec;
  // Looks at a link itself, so a link to a folder is not walked and its target keeps its mode.
  auto st = stdfs::symlink_status(path, ec);
  if (ec || !stdfs::exists(st)) return {};
  if (stdfs::is_directory(st)) {
    // Permission bits taken from an archive may have made folders read-only.
    platform::setMode(path, 0700);
    // The iterator enters a folder only on the next increment, so each one is made accessible
    // before it is opened.
    for (auto it = stdfs::recursive_directory_iterator(path, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code pe;
      if (it->is_directory(pe) && !it->is_symlink(pe)) platform::setMode(it->path(), 0700);
    }
  }
  // Errors of the walk are dropped; the removal itself decides the result.
  ec.clear();
  platform::removeAll(shown, ec);
  if (ec) return fail(systemError("remove " + shown.string(), ec));
  return {};
}

}  // namespace velkor::fs
