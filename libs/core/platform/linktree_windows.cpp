/*
 * Recreates the tree by plain recursion on the calling thread, one linkEntry call per entry,
 * adding file sizes to a shared total and stopping at the first error.
 */
#include <system_error>

#include "platform/linktree.h"

namespace velkor::platform {

namespace {

Result<void> linkEntry(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t& bytes) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const auto st = stdfs::symlink_status(from, ec);
  if (ec) return fail(systemError("stat " + from.string(), ec));
  if (stdfs::is_symlink(st)) {
    stdfs::copy_symlink(from, to, ec);
  } else if (stdfs::is_directory(st)) {
    if (!stdfs::create_directory(to, ec) && ec) return fail(systemError("mkdir " + to.string(), ec));
    // A failed increment also ends the loop, so ec is checked again after it to tell an error from
    // the end of the folder.
    for (auto it = stdfs::directory_iterator(from, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
      if (auto r = linkEntry(it->path(), to / it->path().filename(), bytes); !r) return r;
    }
    if (ec) return fail(systemError("read " + from.string(), ec));
    stdfs::permissions(to, st.permissions(), ec);
    ec.clear();
  } else if (stdfs::is_regular_file(st)) {
    bytes += stdfs::file_size(from, ec);
    stdfs::create_hard_link(from, to, ec);
    // Whatever stopped the link, a copy is tried; it sets ec anew, so the check below sees only
    // the copy's outcome.
    if (ec) stdfs::copy_file(from, to, ec);
  }
  if (ec) return fail(systemError("copy " + from.string(), ec));
  return {};
}

}  // namespace

Result<uint64_t> linkTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  uint64_t bytes = 0;
  if (auto r = linkEntry(from, to, bytes); !r) return std::unexpected(r.error());
  return bytes;
}

}  // namespace velkor::platform
