// Directory walking on Windows with FindFirstFileExW: names, attributes and
// sizes come from the directory listing itself (one call per batch of
// entries), so no file is opened or queried on its own.
//
// Links are reparse points that stand for another named entry ("name
// surrogates": symbolic links, junctions, WSL links). Other reparse points
// are ordinary folders and files for this purpose: OneDrive's on-demand files
// and folders are reparse points too, and a Documents folder moved into
// OneDrive holds the game's AddOns. A reparse point whose tag is not reported
// (wine's listings) counts as a link.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/dirwalk.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace stdfs = std::filesystem;

namespace {

// Deeper than any real tree; guards against pathological nesting (the same
// limit as on Linux: folders down to depth 256 are entered).
constexpr int kMaxDepth = 256;

// Paths beyond MAX_PATH (deep addon trees) only work in the extended form
// ("\\?\C:\...", "\\?\UNC\server\share\..."), which the system takes
// literally: absolute, backslashes only, no "." or ".." segments. Every walk
// starts from that form, so the names joined below it stay valid at any depth.
std::wstring systemPath(const stdfs::path& p) {
  if (p.native().starts_with(LR"(\\?\)")) return p.native();
  std::error_code ec;
  stdfs::path abs = p.is_absolute() ? p : stdfs::absolute(p, ec);
  if (ec) return p.native();
  std::wstring w = abs.lexically_normal().make_preferred().native();
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();
  if (w.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + w.substr(2);
  return LR"(\\?\)" + w;
}

// `dir` joined with an entry's name (a drive root already ends in a backslash).
std::wstring child(const std::wstring& dir, const wchar_t* name) {
  return !dir.empty() && dir.back() == L'\\' ? dir + name : dir + L'\\' + name;
}

bool isDots(const wchar_t* n) { return n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0')); }

bool isLink(const WIN32_FIND_DATAW& fd) {
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  const DWORD tag = fd.dwReserved0;  // the reparse tag, when the attribute is set
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}

bool isRealDirectory(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink(fd);
}

// Lists `dir`, calling `each` for every entry but "." and "..". Returns the
// Win32 error code of a failure (0 when the listing went through).
template <class Each>
DWORD forEachEntry(const std::wstring& dir, Each each) {
  const std::wstring pattern = child(dir, L"*");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A drive root without entries has no "." either: it lists nothing.
    if (err == ERROR_FILE_NOT_FOUND) {
      DWORD attrs = GetFileAttributesW(dir.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
    }
    return err;
  }
  do {
    if (!isDots(fd.cFileName)) each(fd);
  } while (FindNextFileW(h, &fd));
  const DWORD err = GetLastError();
  FindClose(h);
  return err == ERROR_NO_MORE_FILES ? 0 : err;
}

void walkNames(const std::wstring& dir, const std::function<void(std::string_view)>& onDir, int depth) {
  forEachEntry(dir, [&](const WIN32_FIND_DATAW& fd) {
    if (!isRealDirectory(fd)) return;
    onDir(win32::narrow(fd.cFileName));
    if (depth <= kMaxDepth) walkNames(child(dir, fd.cFileName), onDir, depth + 1);
  });
}

void walkAllFiles(const std::wstring& dir, const std::function<void(std::string_view, uint64_t)>& onFile,
                  int depth) {
  forEachEntry(dir, [&](const WIN32_FIND_DATAW& fd) {
    if (isRealDirectory(fd)) {
      if (depth <= kMaxDepth) walkAllFiles(child(dir, fd.cFileName), onFile, depth + 1);
      return;
    }
    // A link counts with its own size, as the listing reports it.
    const uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    onFile(win32::narrow(fd.cFileName), size);
  });
}

struct TreeWalk {
  const std::function<void(std::string_view)>& onDir;
  int fileLevels;
  const std::function<void(const std::string&, std::string_view)>& onFile;
};

// `dir` lies `level` levels below the root; `rel` is its path relative to the
// root, kept only while its files are reported.
void walkTree(const std::wstring& dir, const TreeWalk& w, int level, std::string& rel) {
  const bool reportFiles = level >= 1 && level <= w.fileLevels;
  forEachEntry(dir, [&](const WIN32_FIND_DATAW& fd) {
    if (!isRealDirectory(fd)) {
      if (reportFiles && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !isLink(fd)) {
        w.onFile(rel, win32::narrow(fd.cFileName));
      }
      return;
    }
    const std::string name = win32::narrow(fd.cFileName);
    w.onDir(name);
    if (level > kMaxDepth) return;
    if (level + 1 <= w.fileLevels) {
      const size_t keep = rel.size();
      if (!rel.empty()) rel += '/';
      rel += name;
      walkTree(child(dir, fd.cFileName), w, level + 1, rel);
      rel.resize(keep);
    } else {
      walkTree(child(dir, fd.cFileName), w, level + 1, rel);
    }
  });
}

// True when `r` (in the extended form) is a directory that is not a link.
bool isWalkableRoot(const std::wstring& r) {
  WIN32_FILE_ATTRIBUTE_DATA attrs;
  if (!GetFileAttributesExW(r.c_str(), GetFileExInfoStandard, &attrs)) return false;
  if ((attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attrs.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(r.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      FindClose(h);
      if (isLink(fd)) return false;
    }
  }
  return true;
}

}  // namespace

void walkDirectoryNamesAndFiles(const stdfs::path& root, const std::function<void(std::string_view)>& onDir,
                                int fileLevels,
                                const std::function<void(const std::string& dir, std::string_view file)>& onFile) {
  const std::wstring r = systemPath(root);
  if (!isWalkableRoot(r)) return;
  std::string rel;
  walkTree(r, TreeWalk{onDir, fileLevels, onFile}, 0, rel);
}

Result<std::vector<DirEntry>> listDirectory(const stdfs::path& dir) {
  std::vector<DirEntry> out;
  DWORD err = forEachEntry(systemPath(dir), [&](const WIN32_FIND_DATAW& fd) {
    out.push_back({win32::narrow(fd.cFileName), isRealDirectory(fd)});
  });
  if (err != 0) return fail(win32::windowsError("open " + win32::pathToUtf8(dir), err));
  return out;
}

void walkDirectoryNames(const stdfs::path& root, const std::function<void(std::string_view)>& onDir) {
  // The root itself is not followed when it is a link, as on Linux.
  const std::wstring r = systemPath(root);
  WIN32_FILE_ATTRIBUTE_DATA attrs;
  if (!GetFileAttributesExW(r.c_str(), GetFileExInfoStandard, &attrs)) return;
  if ((attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  if ((attrs.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(r.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      FindClose(h);
      if (isLink(fd)) return;
    }
  }
  walkNames(r, onDir, 0);
}

void walkFiles(const stdfs::path& root, const std::function<void(std::string_view, uint64_t)>& onFile) {
  walkAllFiles(systemPath(root), onFile, 0);
}

int64_t modificationTimeMillis(const stdfs::path& path) {
  // GetFileAttributesExW describes a final link itself, not its target.
  WIN32_FILE_ATTRIBUTE_DATA attrs;
  if (!GetFileAttributesExW(systemPath(path).c_str(), GetFileExInfoStandard, &attrs)) return 0;
  ULARGE_INTEGER t;
  t.LowPart = attrs.ftLastWriteTime.dwLowDateTime;
  t.HighPart = attrs.ftLastWriteTime.dwHighDateTime;
  // 100-nanosecond steps since 1601-01-01 to milliseconds since 1970-01-01.
  constexpr int64_t kEpochDelta = 116444736000000000LL;
  return (static_cast<int64_t>(t.QuadPart) - kEpochDelta) / 10000;
}

bool sameFileSystem(const stdfs::path& a, const stdfs::path& b) {
  // Two paths are on one volume when the volume serial numbers agree; drive
  // letters do not tell (a folder can be the mount point of another volume).
  const auto serial = [](const stdfs::path& p, DWORD& out) {
    HANDLE h = CreateFileW(systemPath(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != FALSE;
    CloseHandle(h);
    if (ok) out = info.dwVolumeSerialNumber;
    return ok;
  };
  DWORD sa = 0, sb = 0;
  return serial(a, sa) && serial(b, sb) && sa == sb;
}

}  // namespace velkor::platform
