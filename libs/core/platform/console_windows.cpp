#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include "platform/console.h"

namespace velkor::platform {

namespace {
HANDLE consoleOf(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  // A console handle answers GetConsoleMode; a pipe or file does not (the
  // C library's isatty also says yes for the NUL device).
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? h : nullptr;
}
}  // namespace

bool isTerminal(int fd) { return consoleOf(fd) != nullptr; }

size_t terminalColumns(int fd) {
  HANDLE h = consoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return 0;
  const int cols = info.srWindow.Right - info.srWindow.Left + 1;
  return cols > 0 ? static_cast<size_t>(cols) : 0;
}

}  // namespace velkor::platform
