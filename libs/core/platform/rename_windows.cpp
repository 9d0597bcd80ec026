/*
 * Only the non-replacing rename is carried out here; an exchange is answered with false at once,
 * so the test switch has nothing to disable.
 */
#include <windows.h>

#include "platform/rename.h"

namespace velkor::platform {

void disableExchangeForTesting(bool) {}

Result<bool> renameSpecial(const std::filesystem::path& from, const std::filesystem::path& to, RenameMode mode) {
  if (mode == RenameMode::Exchange) return false;  // no such rename: callers use two
  // Without MOVEFILE_REPLACE_EXISTING the call fails when the target exists.
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
    return fail("rename " + from.string() + " to " + to.string() + ": file exists", ErrorKind::AlreadyExists);
  }
  return fail("rename " + from.string() + " to " + to.string() + ": error " + std::to_string(err));
}

}  // namespace velkor::platform
