#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "logger/logger.h"
#include "platform/open.h"
#include "platform/win32.h"
#include "shell/windows/command_line.h"
#include "shell/windows/edge_arguments.h"
#include "shell/windows/edge_windows.h"

namespace velkor::desktop::windows {

namespace {

namespace stdfs = std::filesystem;
using platform::win32::narrow;
using platform::win32::pathToUtf8;
using platform::win32::widen;
using platform::win32::windowsError;

constexpr const wchar_t* kAppPathsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

bool isFile(const stdfs::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The default value of the App Paths entry below `root` (`view`: 0, or
// RRF_SUBKEY_WOW6432KEY for the 32-bit programs' view of the machine's
// entries): a path, possibly in double quotes, possibly with %variables% (a
// REG_EXPAND_SZ value, which RegGetValueW expands and then counts as REG_SZ).
std::optional<stdfs::path> appPath(HKEY root, DWORD view) {
  const DWORD flags = RRF_RT_REG_SZ | view;
  DWORD size = 0;
  if (RegGetValueW(root, kAppPathsKey, nullptr, flags, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size == 0) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(root, kAppPathsKey, nullptr, flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return stdfs::path(value);
}

std::optional<stdfs::path> knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* p = nullptr;
  std::optional<stdfs::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p != nullptr) out = stdfs::path(p);
  CoTaskMemFree(p);
  return out;
}

}  // namespace

EdgeSearch defaultEdgeSearch() {
  EdgeSearch s;
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFilesX86, FOLDERID_ProgramFiles, FOLDERID_LocalAppData}) {
    if (auto f = knownFolder(id)) s.folders.push_back(*f);
  }
  return s;
}

std::optional<stdfs::path> findEdge(const EdgeSearch& search) {
  if (search.appPaths) {
    // An older 32-bit installer wrote the machine's entry into the 32-bit view.
    const std::pair<HKEY, DWORD> places[] = {
        {HKEY_CURRENT_USER, 0}, {HKEY_LOCAL_MACHINE, 0}, {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}};
    for (const auto& [root, view] : places) {
      if (auto p = appPath(root, view); p && isFile(*p)) return p;
    }
  }
  for (const stdfs::path& folder : search.folders) {
    stdfs::path p = folder / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
    if (isFile(p)) return p;
  }
  return std::nullopt;
}

Result<stdfs::path> edgeUserDataDir() {
  auto local = knownFolder(FOLDERID_LocalAppData);
  if (!local) return fail("the local application-data folder is unknown");
  return *local / L"Velkor" / L"Edge";
}

Result<OpenedWindow> openAppWindow(const std::string& address, const EdgeSearch& search,
                                   const stdfs::path& userDataDir, const WindowPlacement& placement) {
  if (auto edge = findEdge(search)) {
    std::error_code ec;
    stdfs::create_directories(userDataDir, ec);  // Edge makes it too; a failure shows there
    const std::string line =
        commandLine(pathToUtf8(*edge), edgeAppArguments(address, pathToUtf8(userDataDir), placement));
    std::wstring wide = widen(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Nothing of ours is inherited: no handles, and a working folder of its own.
    const std::wstring dir = edge->parent_path().native();
    if (CreateProcessW(edge->c_str(), wide.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                       dir.c_str(), &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return OpenedWindow{WindowRoute::Edge, *edge};
    }
    // An Edge that does not start leaves the default browser.
    logger::Warn(
        windowsError("Microsoft Edge could not be started (" + pathToUtf8(*edge) + ")", GetLastError())
            .message());
  }
  if (auto r = platform::openURL(address); !r) return fail(r.error());
  return OpenedWindow{WindowRoute::DefaultBrowser, {}};
}

}  // namespace velkor::desktop::windows
