// Folders and paths on Windows: the environment where Windows sets it up at
// logon (as on Linux, so a test or a portable set-up can point them
// elsewhere), else the known folders of the shell.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "platform/paths.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace stdfs = std::filesystem;

namespace {

// An absolute folder named by an environment variable.
std::optional<stdfs::path> envFolder(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  if (v == nullptr || *v == L'\0') return std::nullopt;
  stdfs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<stdfs::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<stdfs::path> out;
  if (SUCCEEDED(hr) && raw != nullptr && *raw != L'\0') out = stdfs::path(raw);
  CoTaskMemFree(raw);  // also owed on failure
  return out;
}

}  // namespace

std::optional<stdfs::path> userConfigDir() {
  if (auto p = envFolder(L"APPDATA")) return p;
  return knownFolder(FOLDERID_RoamingAppData);
}

std::optional<stdfs::path> homeDir() {
  if (auto p = envFolder(L"USERPROFILE")) return p;
  return knownFolder(FOLDERID_Profile);
}

stdfs::path tempDir() {
  // GetTempPath2W (Windows 11) is not in every SDK; GetTempPathW honours
  // %TMP% and %TEMP% and ends in a backslash.
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return stdfs::path(L"C:\\Windows\\Temp");
  std::wstring p(buf, n);
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return stdfs::path(p);
}

Result<stdfs::path> executablePath() {
  // Long paths (beyond MAX_PATH) need a larger buffer: grow until it fits.
  std::vector<wchar_t> buf(MAX_PATH);
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(win32::windowsError("find the program's own path", GetLastError()));
    if (n < buf.size()) return stdfs::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return fail("find the program's own path: path too long");
    buf.resize(buf.size() * 2);
  }
}

}  // namespace velkor::platform
