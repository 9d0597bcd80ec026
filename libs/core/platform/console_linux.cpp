/*
 * Answers console questions on Linux with isatty and the TIOCGWINSZ ioctl.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace velkor::platform {

bool isTerminal(int fd) { return ::isatty(fd) != 0; }

size_t terminalColumns(int fd) {
  struct winsize ws {};
  // A terminal may report 0 columns, which counts as unknown.
  if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

void useUtf8Console() {}

}  // namespace velkor::platform
