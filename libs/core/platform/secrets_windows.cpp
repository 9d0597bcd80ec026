// Secret protection on Windows: the per-user data-protection service (DPAPI).
// CryptProtectData without CRYPTPROTECT_LOCAL_MACHINE seals a value for the
// current Windows user; only that user (on any machine their profile roams
// to) can open it again. The stored text is the same as on Linux: the prefix
// followed by the standard base64 of the sealed blob.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <vector>

#include "platform/secrets.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace {

// The description stored inside each blob (shown by tools that list DPAPI data).
constexpr const wchar_t* kDescription = L"Velkor";

std::string toBase64(const BYTE* data, DWORD len) {
  DWORD n = 0;
  if (!CryptBinaryToStringA(data, len, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n)) return {};
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(data, len, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &n)) return {};
  out.resize(n);  // n no longer counts the terminating NUL
  return out;
}

// Standard base64 with padding, nothing else: the decoder of the system
// skips white space and stray characters, a damaged value must not open.
bool isStrictBase64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t pad = 0;
  if (s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  for (size_t i = 0; i < s.size() - pad; ++i) {
    const char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      return false;
    }
  }
  return true;
}

bool fromBase64(std::string_view s, std::vector<BYTE>& out) {
  if (!isStrictBase64(s)) return false;
  DWORD n = 0;
  const DWORD len = static_cast<DWORD>(s.size());
  if (!CryptStringToBinaryA(s.data(), len, CRYPT_STRING_BASE64, nullptr, &n, nullptr, nullptr)) return false;
  out.resize(n);
  if (!CryptStringToBinaryA(s.data(), len, CRYPT_STRING_BASE64, out.data(), &n, nullptr, nullptr)) return false;
  out.resize(n);
  return true;
}

}  // namespace

bool isProtectedSecret(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

// The key folder has no part here: DPAPI keys belong to the Windows user.
Result<std::string> protectSecret(std::string_view plain, const std::filesystem::path&) {
  if (plain.empty()) return std::string();
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(win32::windowsError("could not protect secret", GetLastError()));
  }
  std::string encoded = toBase64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (encoded.empty()) return fail("could not protect secret: base64 encoding failed");
  return std::string(kProtectedPrefix) + encoded;
}

Result<std::string> unprotectSecret(std::string_view stored, const std::filesystem::path&) {
  if (!isProtectedSecret(stored)) return std::string(stored);
  std::vector<BYTE> blob;
  if (!fromBase64(stored.substr(kProtectedPrefix.size()), blob)) {
    return fail("protected value is damaged", ErrorKind::Parse);
  }
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // Sealed by another user, or altered: DPAPI checks the blob's integrity.
    Error cause = win32::windowsError("", GetLastError());
    return fail(Error::wrap("could not unprotect secret: ", std::move(cause), ErrorKind::PermissionDenied));
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace velkor::platform
