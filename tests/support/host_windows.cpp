// On Windows the digests come from the core's crypto, which is Windows' own
// BCrypt: the known-digest tests of tests/base hold it to the published values.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <span>

#include "base/crypto.h"
#include "support/host.h"

namespace velkor::testing {

std::string hostMd5Hex(const std::string& bytes) { return crypto::hashHex(crypto::Hash::MD5, bytes).value_or(""); }

std::array<unsigned char, 32> hostSha256(const std::string& bytes) { return crypto::sha256(bytes).value_or(std::array<unsigned char, 32>{}); }

std::string hostBase64(const unsigned char* data, size_t n) {
  return crypto::base64Encode(std::span<const unsigned char>(data, n)).value_or("");
}

void hostRandomBytes(unsigned char* out, size_t n) { (void)crypto::randomBytes(std::span<unsigned char>(out, n)); }

bool hostMakeFifo(const std::filesystem::path&) { return false; }

bool hostMakeEndlessDeviceLink(const std::filesystem::path&) { return false; }

int64_t hostMtimeMillis(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  // 100-nanosecond steps since 1601-01-01; 11644473600 s lie before 1970.
  return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

uint64_t hostLinkCount(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok ? info.nNumberOfLinks : 0;
}

bool hostHasUnixModes() { return false; }

int hostAsUnprivileged(const std::function<int()>&) { return 77; }

int deadPid() {
  // A child that has ended keeps its ID only while a handle to it is open:
  // start one, let it end, and close the handle.
  wchar_t cmd[] = L"cmd.exe /c exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return 0x7ffffff0;  // far above any ID in use
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  const int pid = static_cast<int>(pi.dwProcessId);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pid;
}

struct FileSizeLimit::Saved {};

FileSizeLimit::FileSizeLimit(uint64_t) {}
FileSizeLimit::~FileSizeLimit() = default;
bool FileSizeLimit::supported() { return false; }

}  // namespace velkor::testing
