// Helpers shared by the Windows sources of the platform layer (Windows only).
//
// Texts inside Velkor are UTF-8; the Win32 "W" functions take UTF-16. Paths
// are converted explicitly so that non-ASCII names survive whatever the
// compiler's narrow path encoding is.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::platform::win32 {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// A path's text as UTF-8, and a path from UTF-8 text.
std::string pathToUtf8(const std::filesystem::path& p);
std::filesystem::path pathFromUtf8(std::string_view utf8);

// The path in the extended form for the "W" functions: absolute, with
// backslashes and the \\?\ prefix (\\?\UNC\ for a share), so names past
// 260 characters and names Win32 would otherwise alter work.
std::wstring extendedPath(const std::filesystem::path& p);

// An error for a Win32 error code (GetLastError, LSTATUS, HRESULT): "<what>: <the
// system's text>", or the system's text alone when `what` is empty. Missing
// files and folders map to ErrorKind::NotFound, denied access to
// PermissionDenied, an existing target to AlreadyExists.
Error windowsError(std::string_view what, unsigned long code);

}  // namespace velkor::platform::win32

#endif  // _WIN32
