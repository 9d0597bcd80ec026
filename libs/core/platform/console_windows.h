// The console output stream of the Windows programs (console_windows.cpp),
// declared for the platform layer's tests.
#pragma once

#include <memory>
#include <streambuf>

namespace velkor::platform {

// A stream buffer that writes UTF-8 text to the console `handle` (a HANDLE)
// as UTF-16 through WriteConsoleW. A character whose bytes arrive in two
// writes is written whole once its last byte arrives; bytes that are not
// UTF-8 show as U+FFFD. Unbuffered otherwise, so its text keeps its order
// with other writes to the same console.
std::unique_ptr<std::streambuf> makeConsoleStreamBuf(void* handle);

}  // namespace velkor::platform
