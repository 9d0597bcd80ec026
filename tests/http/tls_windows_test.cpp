// Certificates are verified through Schannel: a server whose certificate no
// trusted authority signed is refused, and nothing is read from it. The
// Windows stage (scripts/test-windows) starts such a server on 127.0.0.1
// (openssl s_server with a fresh self-signed certificate) and names it in
// VELKOR_TEST_SELF_SIGNED_URL; without it the test is skipped.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "http/client.h"

namespace velkor {
namespace {

TEST(Tls, ASelfSignedCertificateIsRefused) {
  const char* url = std::getenv("VELKOR_TEST_SELF_SIGNED_URL");
  if (url == nullptr || *url == '\0') GTEST_SKIP() << "no server with a self-signed certificate (VELKOR_TEST_SELF_SIGNED_URL)";
  auto r = http::Get(url);
  ASSERT_FALSE(r) << "a self-signed certificate was accepted: status " << r->status;
  EXPECT_TRUE(r.error().is(ErrorKind::Network)) << r.error().message();
  std::string lower = r.error().message();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("certificate"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace velkor
