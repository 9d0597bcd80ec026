// Given to every test source of the Windows build (-include): the POSIX
// environment calls the tests use to set up a case, over the C library's
// and Windows' own environment (the core reads both).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32.h"

// The C library cannot hold an empty value (_putenv_s removes the variable
// then), so an empty value unsets it in both.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  ::SetEnvironmentVariableW(velkor::platform::win32::widen(name).c_str(),
                            *value != '\0' ? velkor::platform::win32::widen(value).c_str() : nullptr);
  return ::_putenv_s(name, value);
}

inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  return setenv(name, velkor::platform::win32::narrow(value).c_str(), overwrite);
}

inline int unsetenv(const char* name) {
  ::SetEnvironmentVariableW(velkor::platform::win32::widen(name).c_str(), nullptr);
  return ::_putenv_s(name, "");
}

// std::system returns the program's exit status itself on Windows.
#define WEXITSTATUS(status) (status)
