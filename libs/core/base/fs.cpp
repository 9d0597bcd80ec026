/*
 * Replaces a file by filling a locked temporary sibling and renaming it over the target, and reads
 * regular files whole under a byte limit. A write first sweeps the target's folder for leftovers,
 * then creates, locks, fills, syncs, closes and renames its own file, in that order. The sweep
 * recognises leftovers by the name the writer builds and leaves the final judgement to
 * isAbandoned, so the name's form must stay the same in both places. Failures are returned as
 * Result errors.
 */
#include "base/fs.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/owned_temp.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/io.h"

namespace velkor::fs {

namespace {
// One write may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and the loop
// sends the other 6. Empty data makes no call.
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

// Removes the temporary files that killed writers left in `dir`, once per
// folder and process (the first write into a folder in a run pays for the
// look).
void sweepOnce(const stdfs::path& dir) {
  static std::mutex mu;
  static std::set<std::string> swept;
  {
    // The lock covers the set, not the scan, so a second caller goes on while the first still
    // sweeps. The key is the path's text: "a" and "./a" count as two folders.
    std::lock_guard lk(mu);
    if (!swept.insert(dir.string()).second) return;
  }
  removeAbandonedTempFiles(dir);
}
}  // namespace

Result<void> writeFileAtomic(const stdfs::path& path, std::string_view data, stdfs::perms newFilePerms) {
  stdfs::path dir = path.parent_path();
  // A bare file name has no parent part. The temporary file must share the target's folder because
  // a rename cannot cross file systems.
  if (dir.empty()) dir = ".";
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  sweepOnce(dir);
  std::string tmpl = (dir / ownedTemplate(prefix)).string();
  // The random part is filled into tmpl in place, so tmp can be built only after this call.
  int fd = platform::createUnique(tmpl, 0);
  if (fd < 0) return fail(systemError("create temporary file in " + dir.string(), errno));
  // Held until the rename, so a sweep by another process leaves it alone.
  platform::holdOpenFile(fd);
  stdfs::path tmp(tmpl);
  // Closes fd, so it serves only the failures before the explicit close below. The error arrives
  // already built, so these calls cannot disturb the errno it came from.
  auto cleanup = [&](Error e) -> Result<void> {
    ::close(fd);
    platform::removeFile(tmp);
    return fail(std::move(e));
  };

  uint32_t mode = static_cast<uint32_t>(newFilePerms);
  platform::FileInfo st;
  if (platform::followInfo(path, st) == 0) mode = st.mode;
  // Set before the rename, so the target does not appear with the temporary file's own bits.
  platform::setDescriptorMode(fd, mode);
  if (auto r = writeAll(fd, data); !r) return cleanup(Error::wrap("write " + path.string() + ": ", r.error()));
  // Without the sync before the rename, a crash could leave the target's name on data that never
  // reached the disk.
  if (int err = platform::syncDescriptor(fd); err != 0) return cleanup(systemError("sync " + tmp.string(), err));
  if (::close(fd) != 0) {
    // Saved first, since removing the file may change errno.
    int err = errno;
    platform::removeFile(tmp);
    return fail(systemError("close " + tmp.string(), err));
  }
  if (int err = platform::replaceEntry(tmp, path); err != 0) {
    platform::removeFile(tmp);
    return fail(systemError("rename " + text::quoted(tmp) + " to " + text::quoted(path), err));
  }
  return {};
}

size_t removeAbandonedTempFiles(const stdfs::path& dir) {
  size_t removed = 0;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".<name>.tmp-<pid>-XXXXXX", or ".<name>.tmp-XXXXXX" of earlier versions.
    size_t at = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at == 0) continue;
    // For ".a.tmp-42-AbCdEf", at is 2 and rest is "42-AbCdEf", which leaves "AbCdEf" as the random
    // part. Without a dash the whole rest is taken; a length other than 6 is not one of our names.
    std::string_view rest = std::string_view(name).substr(at + 5);
    size_t dash = rest.find('-');
    std::string_view random = dash == std::string_view::npos ? rest : rest.substr(dash + 1);
    if (random.size() != 6) continue;
    std::error_code fe;
    // is_regular_file follows links, so links need their own test.
    if (!it->is_regular_file(fe) || it->is_symlink(fe)) continue;
    if (isAbandoned(it->path(), name.substr(0, at + 5)) && platform::removeFile(it->path()) == 0) ++removed;
  }
  return removed;
}

Result<int> openRegularFile(const stdfs::path& path) {
  int fd = platform::openForReading(path, false);
  if (fd < 0) return fail(systemError("open " + text::quoted(path), errno));
  platform::FileInfo st;
  // Asks the descriptor, not the path, so the answer is about the file that was opened.
  if (int err = platform::descriptorInfo(fd, st); err != 0) {
    ::close(fd);
    return fail(systemError("stat " + text::quoted(path), err));
  }
  if (!st.isRegular) {
    ::close(fd);
    return fail(Error("open " + text::quoted(path) + ": not a regular file", ErrorKind::Unsupported));
  }
  return fd;
}

std::string sizeText(uint64_t bytes) {
  // Only exact multiples get the larger unit: 1048576 gives "1 MiB", but 1536 gives "1536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

Result<std::string> readFile(const stdfs::path& path, size_t maxBytes) {
  auto opened = openRegularFile(path);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  auto tooLarge = [&] {
    ::close(fd);
    return fail(Error("read " + text::quoted(path) + ": file is larger than " + sizeText(maxBytes), ErrorKind::TooLarge));
  };
  platform::FileInfo st;
  std::string out;
  // A failed query or a size of 0 only skips the early refusal and the reservation; the loop below
  // still keeps the limit.
  if (platform::descriptorInfo(fd, st) == 0 && st.size > 0) {
    if (st.size > maxBytes) return tooLarge();
    out.reserve(static_cast<size_t>(st.size));
  }
  // The size is checked again while reading: a file may grow meanwhile.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(systemError("read " + text::quoted(path), err));
    }
    if (n == 0) break;
    // Tested before appending, so out never exceeds maxBytes; a file of exactly maxBytes is
    // accepted.
    if (out.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<stdfs::path> makeTempDir(const stdfs::path& parent, std::string_view prefix) {
  // The name carries no process ID and no lock is taken, so the caller has to remove the folder.
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (int err = platform::makeUniqueFolder(tmpl); err != 0) return fail(systemError("create folder in " + parent.string(), err));
  return stdfs::path(tmpl);
}

}  // namespace velkor::fs
