// The console a standard stream is connected to (1 standard output, 2
// standard error), one form per system (console_linux.cpp, console_windows.cpp).
#pragma once

#include <cstddef>

namespace velkor::platform {

// True when `fd` is a terminal (a console window on Windows).
bool isTerminal(int fd);
// The width of that terminal in columns; 0 when it is none or unknown.
size_t terminalColumns(int fd);

// Makes text the program writes in UTF-8 appear as such in a console window:
// on Windows, when standard output or error is a console, std::cout and
// std::cerr write through the console's UTF-16 call and the console's output
// code page is UTF-8 (for the descriptor writes of the logger) until the
// program ends. Redirected output keeps its bytes unchanged. Nothing to do on
// Linux, whose terminals take UTF-8 as it is. Call once, at the start of main.
void useUtf8Console();

}  // namespace velkor::platform
