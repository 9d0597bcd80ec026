// Secret protection on Windows: the per-user data-protection service (DPAPI).
#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <vector>

#include "platform/secrets.h"

namespace velkor::platform {

namespace {
std::string toBase64(const BYTE* data, DWORD len) {
  DWORD n = 0;
  CryptBinaryToStringA(data, len, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n);
  std::string out(n, '\0');
  CryptBinaryToStringA(data, len, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &n);
  out.resize(n);
  return out;
}
bool fromBase64(std::string_view s, std::vector<BYTE>& out) {
  DWORD n = 0;
  if (!CryptStringToBinaryA(s.data(), static_cast<DWORD>(s.size()), CRYPT_STRING_BASE64, nullptr, &n, nullptr,
                            nullptr))
    return false;
  out.resize(n);
  return CryptStringToBinaryA(s.data(), static_cast<DWORD>(s.size()), CRYPT_STRING_BASE64, out.data(), &n, nullptr,
                              nullptr) != FALSE;
}
}  // namespace

bool isProtectedSecret(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

Result<std::string> protectSecret(std::string_view plain, const std::filesystem::path&) {
  if (plain.empty()) return std::string();
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Velkor", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(systemError("could not protect secret", static_cast<int>(GetLastError())));
  std::string text = std::string(kProtectedPrefix) + toBase64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return text;
}

Result<std::string> unprotectSecret(std::string_view stored, const std::filesystem::path&) {
  if (!isProtectedSecret(stored)) return std::string(stored);
  std::vector<BYTE> blob;
  if (!fromBase64(stored.substr(kProtectedPrefix.size()), blob)) return fail("protected value is damaged");
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(systemError("could not unprotect secret", static_cast<int>(GetLastError())));
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace velkor::platform
