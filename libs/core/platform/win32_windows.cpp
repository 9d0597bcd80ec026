// Text conversion and error texts for the Windows platform sources.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/win32.h"

namespace velkor::platform::win32 {

// Converts in two passes: the first call, without a buffer, returns the length needed and the
// second fills it. The empty text returns early because the system call rejects a zero length. The
// length is passed explicitly, so no terminating NUL is counted in the result.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int len = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, w.data(), n);
  return w;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int len = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, s.data(), n, nullptr, nullptr);
  return s;
}

std::string pathToUtf8(const std::filesystem::path& p) { return narrow(p.native()); }

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }

std::wstring extendedPath(const std::filesystem::path& p) {
  std::wstring w = p.native();
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Extended and device paths are already absolute; only their slashes have been changed.
  if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\") || w.empty()) return w;
  // Without a buffer the count includes the terminating NUL; after a successful fill it does not.
  // For "C:\a" the calls give 5 and then 4, and the text is cut to 4.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  // A count that does not fit means the full path grew between the two calls, for instance through
  // a changed current folder; the unexpanded path is returned then.
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  // The two leading backslashes give way to the prefix: \\server\share\x becomes
  // \\?\UNC\server\share\x.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Error windowsError(std::string_view what, unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence the LocalFree below. Inserts such as %1 stay as they are,
  // since no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg;
  if (n > 0) {
    msg = narrow(std::wstring_view(text, n));
  } else {
    // COM's HRESULTs read best in hexadecimal (0x80040154).
    msg = code > 0xFFFF ? fmt::format("system error 0x{:08X}", code) : fmt::format("system error {}", code);
  }
  if (text != nullptr) LocalFree(text);
  // System texts are sentences ("The system cannot find the file
  // specified.\r\n"); error texts here end without a full stop.
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.')) {
    msg.pop_back();
  }
  // Io stands for every code not listed below. A file held open by another program (sharing
  // violation) counts as denied access.
  ErrorKind kind = ErrorKind::Io;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      kind = ErrorKind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      kind = ErrorKind::PermissionDenied;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = ErrorKind::AlreadyExists;
      break;
    default:
      break;
  }
  std::string full(what);
  if (!full.empty()) full += ": ";
  full += msg;
  return Error(std::move(full), kind);
}

}  // namespace velkor::platform::win32
