// The console a standard stream is connected to (1 standard output, 2
// standard error), one form per system (console_linux.cpp, console_windows.cpp).
#pragma once

#include <cstddef>

namespace velkor::platform {

// True when `fd` is a terminal (a console window on Windows).
bool isTerminal(int fd);
// The width of that terminal in columns; 0 when it is none or unknown.
size_t terminalColumns(int fd);

}  // namespace velkor::platform
