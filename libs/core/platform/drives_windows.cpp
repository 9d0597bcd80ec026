// Drive roots and the Documents known folder on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/drives.h"

namespace velkor::platform {

namespace stdfs = std::filesystem;

std::vector<std::string> availableDrives() {
  // An empty card reader or optical drive must not bring up the system's
  // "insert a disk" dialog while its root is looked at.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  const DWORD mapped = GetLogicalDrives();
  std::vector<std::string> out;
  for (int i = 0; i < 26; ++i) {
    if ((mapped & (1u << i)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    DWORD attrs = GetFileAttributesW(root);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      out.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
    }
  }
  SetThreadErrorMode(oldMode, nullptr);
  return out;
}

// The fixed candidates look in <home>\Documents and <home>\OneDrive\Documents.
// Windows lets the Documents folder move (OneDrive's folder backup moves it
// into "OneDrive - <organisation>", users move it to another drive), so the
// shell's Documents known folder is tried as well when it is elsewhere.
std::vector<stdfs::path> extraAddonFolderCandidates(const stdfs::path& home, const std::string& sub) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &raw);
  stdfs::path documents;
  if (SUCCEEDED(hr) && raw != nullptr) documents = stdfs::path(raw);
  CoTaskMemFree(raw);
  if (documents.empty()) return {};
  const auto same = [](const stdfs::path& a, const stdfs::path& b) {
    return CompareStringOrdinal(a.lexically_normal().c_str(), -1, b.lexically_normal().c_str(), -1, TRUE) ==
           CSTR_EQUAL;
  };
  if (same(documents, home / "Documents") || same(documents, home / "OneDrive" / "Documents")) return {};
  return {documents / "Elder Scrolls Online" / sub / "AddOns"};
}

}  // namespace velkor::platform
