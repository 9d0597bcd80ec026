#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace velkor::fs {

namespace {
Result<void> writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write", errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}
}  // namespace

Result<void> writeFileAtomic(const stdfs::path& path, std::string_view data, stdfs::perms newFilePerms) {
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return fail(systemError("create temporary file in " + dir.string(), errno));
  stdfs::path tmp(buf.data());
  auto cleanup = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };

  mode_t mode = static_cast<mode_t>(newFilePerms);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0) return cleanup(systemError("chmod " + tmp.string(), errno));
  if (auto r = writeAll(fd, data); !r) return cleanup(Error::wrap("write " + path.string() + ": ", r.error()));
  if (::fsync(fd) != 0) return cleanup(systemError("sync " + tmp.string(), errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(systemError("close " + tmp.string(), err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(systemError("rename " + tmp.string() + " to " + path.string(), err));
  }
  return {};
}

Result<std::string> readFile(const stdfs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(systemError("open " + path.string(), errno));
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return fail("read " + path.string() + ": input/output error", ErrorKind::Io);
  return out;
}

Result<stdfs::path> makeTempDir(const stdfs::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return fail(systemError("create folder in " + parent.string(), errno));
  return stdfs::path(buf.data());
}

}  // namespace velkor::fs
