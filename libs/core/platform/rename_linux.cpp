/*
 * Renames a path with renameat2, either swapping the two names or moving only when the target does
 * not exist. The result has three outcomes: true when the kernel did it, false when this kind of
 * rename is not available here, and an error for a real failure.
 */
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

#include "base/text.h"
#include "platform/rename.h"

namespace velkor::platform {

namespace {
std::atomic<bool> exchangeDisabled{false};
}  // namespace

void disableExchangeForTesting(bool disabled) { exchangeDisabled = disabled; }

Result<bool> renameSpecial(const std::filesystem::path& from, const std::filesystem::path& to, RenameMode mode) {
  // The switch acts on Exchange alone; a no-replace rename still reaches the kernel.
  if (mode == RenameMode::Exchange && exchangeDisabled) return false;
  unsigned flags = mode == RenameMode::Exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return true;
  // Copied at once, because building the message may overwrite errno.
  int err = errno;
  // Older kernels and some file systems (FUSE, network mounts) lack the flags.
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return false;
  if (err == EEXIST) return fail(systemError("rename " + text::quoted(from) + " to " + text::quoted(to), err).message(),
                                 ErrorKind::AlreadyExists);
  return fail(systemError("rename " + text::quoted(from) + " to " + text::quoted(to), err));
}

}  // namespace velkor::platform
