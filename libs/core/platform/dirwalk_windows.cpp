// Directory walking on Windows through std::filesystem.
#include <chrono>
#include <system_error>

#include "platform/dirwalk.h"

namespace velkor::platform {

namespace stdfs = std::filesystem;

Result<std::vector<DirEntry>> listDirectory(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(systemError("open " + dir.string(), ec));
  std::vector<DirEntry> out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(systemError("read " + dir.string(), ec));
    std::error_code sec;
    bool isDir = it->is_directory(sec) && !it->is_symlink(sec);
    out.push_back({it->path().filename().string(), isDir});
  }
  return out;
}

void walkDirectoryNames(const stdfs::path& root, const std::function<void(std::string_view)>& onDir) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->is_symlink(sec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(sec)) onDir(it->path().filename().string());
  }
}

void walkFiles(const stdfs::path& root, const std::function<void(std::string_view, uint64_t)>& onFile) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->is_directory(sec)) continue;
    auto size = it->is_symlink(sec) ? 0 : it->file_size(sec);
    if (sec) continue;
    onFile(it->path().filename().string(), size);
  }
}

int64_t modificationTimeMillis(const stdfs::path& path) {
  std::error_code ec;
  auto t = stdfs::last_write_time(path, ec);
  if (ec) return 0;
  auto sys = std::chrono::clock_cast<std::chrono::system_clock>(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

bool sameFileSystem(const stdfs::path& a, const stdfs::path& b) {
  std::error_code ea, eb;
  auto ca = stdfs::canonical(a, ea), cb = stdfs::canonical(b, eb);
  return !ea && !eb && ca.root_name() == cb.root_name();
}

}  // namespace velkor::platform
