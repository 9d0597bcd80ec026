// Windows registration: the per-user URL-scheme keys below
// HKEY_CURRENT_USER\Software\Classes\velkor. Per-user registration needs no
// administrator rights.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/win32.h"
#include "protocol/protocol.h"

namespace velkor::protocol {
namespace {

constexpr const wchar_t* kSchemeKey = L"Software\\Classes\\velkor";

// Registry calls report their status code; its text is the error, unchanged.
Error registryError(LSTATUS status) { return platform::win32::windowsError("", static_cast<unsigned long>(status)); }

// A key handle that is closed on every way out.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

Result<void> createKey(const std::wstring& path, Key& key) {
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, key.out(), nullptr);
  if (st != ERROR_SUCCESS) return fail(registryError(st));
  return {};
}

// Sets a plain string value; an empty name sets the key's default value.
Result<void> setString(const Key& key, const wchar_t* name, const std::wstring& data) {
  LSTATUS st = RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (st != ERROR_SUCCESS) return fail(registryError(st));
  return {};
}

Result<void> deleteKeyTree(const std::wstring& path) {
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.out()) != ERROR_SUCCESS) {
    return {};  // nothing there: the deletion counts as done
  }
  std::vector<std::wstring> names;
  DWORD count = 0, maxLen = 0;
  LSTATUS st = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, &maxLen, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
  if (st != ERROR_SUCCESS) return fail(registryError(st));
  std::vector<wchar_t> buf(maxLen + 1);
  for (DWORD i = 0; i < count; ++i) {
    DWORD len = static_cast<DWORD>(buf.size());
    st = RegEnumKeyExW(key.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (st != ERROR_SUCCESS) return fail(registryError(st));
    names.emplace_back(buf.data(), len);
  }
  for (const auto& name : names) {
    if (auto r = deleteKeyTree(path + L"\\" + name); !r) return r;
  }
  st = RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
  if (st != ERROR_SUCCESS) return fail(registryError(st));
  return {};
}

}  // namespace

Result<void> Register(std::string_view executablePath) {
  std::filesystem::path exe = platform::win32::pathFromUtf8(executablePath);
  if (executablePath.empty()) {
    auto self = platform::executablePath();
    if (!self) return fail(self.error());
    exe = *self;
  }
  // Windows starts the handler from anywhere, so a relative path would point
  // nowhere: it is made absolute before it is cleaned.
  std::error_code ec;
  exe = std::filesystem::absolute(exe, ec);
  if (ec) return fail(systemError("resolve " + std::string(executablePath), ec));
  std::wstring path = exe.lexically_normal().wstring();

  Key scheme;
  if (auto r = createKey(kSchemeKey, scheme); !r) return r;
  if (auto r = setString(scheme, nullptr, L"URL:Velkor Protocol"); !r) return r;
  // (An empty std::wstring, not L"": g++ 12 wrongly warns about copying
  // the empty literal when that is inlined.)
  if (auto r = setString(scheme, L"URL Protocol", std::wstring()); !r) return r;

  Key icon;
  if (auto r = createKey(std::wstring(kSchemeKey) + L"\\DefaultIcon", icon); !r) return r;
  if (auto r = setString(icon, nullptr, L"\"" + path + L"\",0"); !r) return r;

  Key command;
  if (auto r = createKey(std::wstring(kSchemeKey) + L"\\shell\\open\\command", command); !r) return r;
  return setString(command, nullptr, L"\"" + path + L"\" \"%1\"");
}

Result<void> Unregister() { return deleteKeyTree(kSchemeKey); }

}  // namespace velkor::protocol

#endif  // _WIN32
