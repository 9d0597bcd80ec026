// Protected values through DPAPI: the stored text form, round trips, and
// refusal of damaged values.
#include "support.h"

#include <dpapi.h>
#include <wincrypt.h>

#include <vector>

#include "platform/secrets.h"

namespace velkor::platform {
namespace {

using wintest::TempDir;

std::string fromU8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// A strict standard-base64 decoder of the test's own (padding required).
std::optional<std::vector<BYTE>> decodeBase64(std::string_view s) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<BYTE> out;
  for (size_t i = 0; i < s.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = s[i + j];
      unsigned d = 0;
      if (c == '=' && i + 4 == s.size() && j >= 2) {
        ++pad;
      } else {
        auto at = alphabet.find(c);
        if (at == std::string::npos || pad > 0) return std::nullopt;
        d = static_cast<unsigned>(at);
      }
      v = v << 6 | d;
    }
    out.push_back(static_cast<BYTE>(v >> 16));
    if (pad < 2) out.push_back(static_cast<BYTE>(v >> 8));
    if (pad < 1) out.push_back(static_cast<BYTE>(v));
  }
  return out;
}

TEST(Secrets, RoundTripInTheLinuxTextForm) {
  TempDir dir;
  for (const std::string& plain : {std::string("s"), fromU8(u8"a longer secret with ünïcödé"),
                                   std::string(5000, 'k'), std::string("with\0nul", 8)}) {
    auto sealed = protectSecret(plain, dir.path());
    ASSERT_OK(sealed);
    ASSERT_TRUE(isProtectedSecret(*sealed));
    ASSERT_TRUE(sealed->starts_with("velkor-protected:v1:"));
    if (plain.size() >= 8) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    // The rest is standard base64 of a DPAPI blob of this user.
    auto blob = decodeBase64(std::string_view(*sealed).substr(kProtectedPrefix.size()));
    ASSERT_TRUE(blob.has_value()) << *sealed;
    DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), plain);
    EXPECT_EQ(std::wstring(description != nullptr ? description : L""), L"Velkor");
    LocalFree(out.pbData);
    LocalFree(description);

    auto back = unprotectSecret(*sealed, dir.path());
    ASSERT_OK(back);
    EXPECT_EQ(*back, plain);
  }
  auto a = protectSecret("same", dir.path()), b = protectSecret("same", dir.path());
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(*a, *b);
}

TEST(Secrets, PlainAndEmptyValuesPassThrough) {
  TempDir dir;
  auto plain = unprotectSecret("typed by hand", dir.path());
  ASSERT_OK(plain);
  EXPECT_EQ(*plain, "typed by hand");
  auto empty = protectSecret("", dir.path());
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no key file on Windows
}

// A value sealed by DPAPI outside Velkor (another program, an older version)
// but in the same text form opens too.
TEST(Secrets, OpensAnyBlobOfThisUser) {
  const std::string plain = "made elsewhere";
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  DWORD n = 0;
  CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n);
  std::string b64(n, '\0');
  CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, b64.data(), &n);
  b64.resize(n);
  LocalFree(out.pbData);
  auto back = unprotectSecret(std::string(kProtectedPrefix) + b64, {});
  ASSERT_OK(back);
  EXPECT_EQ(*back, plain);
}

TEST(Secrets, DamagedValuesDoNotOpen) {
  TempDir dir;
  auto sealed = protectSecret("secret value", dir.path());
  ASSERT_OK(sealed);
  const std::string body = sealed->substr(kProtectedPrefix.size());
  ASSERT_GT(body.size(), 80u);

  // Altered in the blob's header, its sealed data or its signature: refused.
  // (Windows checks every byte; wine skips a few header fields in the middle,
  // so the positions keep clear of those.)
  for (size_t at : {size_t{20}, body.size() - 40, body.size() - 8}) {
    std::string tampered = *sealed;
    char& c = tampered[kProtectedPrefix.size() + at];
    c = c == 'A' ? 'B' : 'A';
    auto r = unprotectSecret(tampered, dir.path());
    ASSERT_FALSE(r.has_value()) << "position " << at;
    EXPECT_TRUE(r.error().message().starts_with("could not unprotect secret: ")) << r.error().message();
  }
  // Cut short: refused as well.
  EXPECT_FALSE(unprotectSecret(sealed->substr(0, sealed->size() - 4), dir.path()).has_value());

  // Not base64 at all, or base64 with stray characters that a lenient decoder
  // would skip: "protected value is damaged".
  const std::string notBase64[] = {
      std::string(kProtectedPrefix) + "!!not base64!!",
      std::string(kProtectedPrefix),
      std::string(kProtectedPrefix) + body.substr(0, 40) + "\r\n" + body.substr(40),
      std::string(kProtectedPrefix) + body.substr(0, 40) + " " + body.substr(40),
      std::string(kProtectedPrefix) + body + "=",
  };
  for (const auto& damaged : notBase64) {
    auto r = unprotectSecret(damaged, dir.path());
    ASSERT_FALSE(r.has_value()) << damaged;
    EXPECT_EQ(r.error().message(), "protected value is damaged");
    EXPECT_TRUE(r.error().is(ErrorKind::Parse));
  }
}

// DPAPI keys belong to the Windows user, not to a folder: the key folder
// argument has no part (on Linux each folder has its own key).
TEST(Secrets, KeyFolderPlaysNoPart) {
  TempDir a, b;
  auto sealed = protectSecret("roams with the user", a.path());
  ASSERT_OK(sealed);
  auto back = unprotectSecret(*sealed, b.path());
  ASSERT_OK(back);
  EXPECT_EQ(*back, "roams with the user");
}

}  // namespace
}  // namespace velkor::platform
