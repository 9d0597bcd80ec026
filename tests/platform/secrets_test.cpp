// Protection of stored secrets with the key-file fallback (no Secret Service
// runs in tests).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/secrets.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;

// Tests use the key-file protection: a Secret Service of the developer's
// session must neither be used nor filled with keys of temporary folders.
const bool kNoSessionBus = (::unsetenv("DBUS_SESSION_BUS_ADDRESS"), true);
using testing::readFile;
using testing::TempHome;

TEST(Secrets, RoundTripWithAPrivateKeyFile) {
  TempHome home;
  const stdfs::path dir = home.configDir() / "Velkor";
  for (const std::string& plain : {std::string("s"), std::string("a longer secret with ünïcödé"), std::string(5000, 'k'),
                                  std::string("with\0nul", 8)}) {
    auto sealed = protectSecret(plain, dir);
    ASSERT_OK(sealed);
    EXPECT_TRUE(isProtectedSecret(*sealed));
    if (plain.size() >= 8) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    auto back = unprotectSecret(*sealed, dir);
    ASSERT_OK(back);
    EXPECT_EQ(*back, plain);
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Sealing twice gives different texts (fresh nonce) that both open.
  auto a = protectSecret("same", dir), b = protectSecret("same", dir);
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(*a, *b);
}

TEST(Secrets, PlainAndEmptyValuesPassThrough) {
  TempHome home;
  const stdfs::path dir = home.configDir() / "Velkor";
  auto plain = unprotectSecret("typed by hand", dir);
  ASSERT_OK(plain);
  EXPECT_EQ(*plain, "typed by hand");
  auto empty = protectSecret("", dir);
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_FALSE(stdfs::exists(dir / "secret.key"));  // no key made for nothing
}

TEST(Secrets, TamperedOrForeignValuesDoNotOpen) {
  TempHome home;
  const stdfs::path dir = home.configDir() / "Velkor";
  auto sealed = protectSecret("secret", dir);
  ASSERT_OK(sealed);
  std::string tampered = *sealed;
  // A character well inside the text: every one of its bits is data (near
  // the end some bits may only be base64 padding).
  const size_t at = kProtectedPrefix.size() + 20;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotectSecret(tampered, dir).has_value());
  EXPECT_FALSE(unprotectSecret(std::string(kProtectedPrefix) + "!!not base64!!", dir).has_value());
  // Another folder has another key.
  EXPECT_FALSE(unprotectSecret(*sealed, home.path() / "other").has_value());
  // A damaged key file is reported, not replaced.
  testing::writeFile(dir / "secret.key", "short");
  EXPECT_FALSE(protectSecret("x", dir).has_value());
  EXPECT_EQ(readFile(dir / "secret.key"), "short");
}

TEST(Secrets, ConcurrentFirstUseAgreesOnOneKey) {
  TempHome home;
  const stdfs::path dir = home.configDir() / "Velkor";
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = protectSecret("v" + std::to_string(i), dir);
      if (r) sealed[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto back = unprotectSecret(sealed[i], dir);
    ASSERT_OK(back);
    EXPECT_EQ(*back, "v" + std::to_string(i));
  }
}

}  // namespace
}  // namespace velkor::platform
