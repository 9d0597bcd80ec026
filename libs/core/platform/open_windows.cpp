// Opening folders and links on Windows through the shell.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "platform/open.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace {

// The shell may hand the request to a COM server; it wants COM initialised on
// the calling thread (a thread that has an apartment already keeps it).
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// Runs the "open" verb of `cls` (a file type class or a URL scheme) on
// `target`; naming the class keeps the shell from choosing a handler by
// what the text looks like.
Result<void> shellOpen(const std::wstring& target, const wchar_t* cls, std::string_view what) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_CLASSNAME | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.lpClass = cls;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  DWORD err = GetLastError();
  if (err == ERROR_SUCCESS) {
    // Some shells report the failure only in the old SE_ERR_* code.
    switch (reinterpret_cast<INT_PTR>(info.hInstApp)) {
      case SE_ERR_FNF: err = ERROR_FILE_NOT_FOUND; break;
      case SE_ERR_PNF: err = ERROR_PATH_NOT_FOUND; break;
      case SE_ERR_ACCESSDENIED: err = ERROR_ACCESS_DENIED; break;
      case SE_ERR_OOM: err = ERROR_NOT_ENOUGH_MEMORY; break;
      case SE_ERR_SHARE: err = ERROR_SHARING_VIOLATION; break;
      default: err = ERROR_NO_ASSOCIATION; break;
    }
  }
  return fail(win32::windowsError("open " + std::string(what), err));
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<void> openFolder(const std::filesystem::path& folder) {
  const std::string shown = win32::pathToUtf8(folder);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(folder, ec);
  if (ec) return fail(systemError("open " + shown, ec));
  const std::wstring target = abs.lexically_normal().make_preferred().native();
  DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(win32::windowsError("open " + shown, GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail("open " + shown + ": not a folder", ErrorKind::InvalidArgument);
  }
  return shellOpen(target, L"Folder", shown);
}

Result<void> openURL(std::string_view url) {
  const bool https = startsWithNoCase(url, "https://");
  if (!https && !startsWithNoCase(url, "http://")) {
    return fail("open link: only http and https links can be opened", ErrorKind::InvalidArgument);
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '"') {
      return fail("open link: the link holds blanks, quotes or control characters", ErrorKind::InvalidArgument);
    }
  }
  return shellOpen(win32::widen(url), https ? L"https" : L"http", "link");
}

Result<void> openSignInPage(const std::string& url) { return openURL(url); }

}  // namespace velkor::platform
