// Directory walking on Linux with openat/readdir: names and entry types come
// from the directory entries themselves, so no file is opened or stat'ed
// unless the file system does not report entry types.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dirwalk.h"

namespace velkor::platform {

namespace {

// Each tree walk recurses with one call per folder: it reads the entries through a descriptor and
// opens sub-folders relative to it, so no full path is built and every ancestor's descriptor stays
// open until the recursion returns. Callbacks run during the pass, in the order readdir gives.
// Below the root a link is never entered, because types are tested without following links and
// sub-folders are opened with O_NOFOLLOW. An entry whose type cannot be found out counts as
// neither a directory nor a regular file.
bool isDir(int dirFd, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool isDots(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Walks the folder open as `fd` (taken over and closed here).
void walkFd(int fd, const std::function<void(std::string_view)>& onDir, int depth) {
  // On success the stream owns `fd` and closedir closes it; only a failed fdopendir leaves it to
  // be closed by hand.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (isDots(e->d_name) || !isDir(::dirfd(d), e)) continue;
    onDir(e->d_name);
    // Deeper than any real tree; guards against pathological nesting.
    if (depth > 256) continue;
    // O_NOFOLLOW also covers an entry that turns into a link after the type test. When the open
    // fails, the name has been reported already and only the contents are skipped.
    int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) walkFd(child, onDir, depth + 1);
  }
  ::closedir(d);
}

void walkFilesFd(int fd, const std::function<void(std::string_view, uint64_t)>& onFile, int depth) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (isDots(e->d_name)) continue;
    if (isDir(::dirfd(d), e)) {
      if (depth > 256) continue;
      int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walkFilesFd(child, onFile, depth + 1);
      continue;
    }
    struct stat st {};
    // Without following links, a link's size is the length of its target path, not the size of the
    // target.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    onFile(e->d_name, static_cast<uint64_t>(st.st_size));
  }
  ::closedir(d);
}

bool isRegularFile(int dirFd, const dirent* e) {
  if (e->d_type == DT_REG) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode);
}

struct TreeWalk {
  const std::function<void(std::string_view)>& onDir;
  int fileLevels;
  const std::function<void(const std::string&, std::string_view)>& onFile;
};

// Walks the folder open as `fd` (taken over and closed here), `level` levels
// below the root, whose path relative to the root is `rel` (kept only while
// its files are reported).
void walkTreeFd(int fd, const TreeWalk& w, int level, std::string& rel) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  // The root is level 0, so its own files stay out; with `fileLevels` 2, files at levels 1 and 2
  // are reported.
  const bool reportFiles = level >= 1 && level <= w.fileLevels;
  while (dirent* e = ::readdir(d)) {
    if (isDots(e->d_name)) continue;
    if (!isDir(::dirfd(d), e)) {
      if (reportFiles && isRegularFile(::dirfd(d), e)) w.onFile(rel, e->d_name);
      continue;
    }
    w.onDir(e->d_name);
    if (level > 256) continue;
    int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    if (level + 1 <= w.fileLevels) {
      // All levels share one string, so it must be cut back before the next sibling. With
      // `fileLevels` 2, "Libs" grows to "Libs/LibFoo" for the child and shrinks to "Libs"
      // afterwards; folders below that leave it unchanged, as nothing reads it there.
      const size_t keep = rel.size();
      if (!rel.empty()) rel += '/';
      rel += e->d_name;
      walkTreeFd(child, w, level + 1, rel);
      rel.resize(keep);
    } else {
      walkTreeFd(child, w, level + 1, rel);
    }
  }
  ::closedir(d);
}

}  // namespace

void walkDirectoryNamesAndFiles(const std::filesystem::path& root, const std::function<void(std::string_view)>& onDir,
                                int fileLevels,
                                const std::function<void(const std::string& dir, std::string_view file)>& onFile) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::string rel;
  walkTreeFd(fd, TreeWalk{onDir, fileLevels, onFile}, 0, rel);
}

void walkFiles(const std::filesystem::path& root, const std::function<void(std::string_view, uint64_t)>& onFile) {
  // Without O_NOFOLLOW, a root that is itself a link is followed here, unlike in the two
  // directory-name walks.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walkFilesFd(fd, onFile, 0);
}

Result<std::vector<DirEntry>> listDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open " + dir.string(), errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(systemError("open " + dir.string(), err));
  }
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the fstatat in isDir may also set it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (!isDots(e->d_name)) out.push_back({e->d_name, isDir(::dirfd(d), e)});
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  // A read error part way discards the entries gathered so far instead of returning a partial
  // list.
  if (err != 0) return fail(systemError("read " + dir.string(), err));
  return out;
}

void walkDirectoryNames(const std::filesystem::path& root, const std::function<void(std::string_view)>& onDir) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) walkFd(fd, onDir, 0);
}

int64_t modificationTimeMillis(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // Whole milliseconds, the rest cut off: 1 s and 500,900,000 ns give 1000 + 500 = 1500.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool sameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  // stat follows links, so a link is judged by the file system of its target.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

}  // namespace velkor::platform
