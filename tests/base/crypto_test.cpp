/*
 * Holds the hashing, Base64, AES-GCM and comparison functions of velkor::crypto to known answers
 * and to the input they must refuse. The hashing, encoding and sealing calls return either a value
 * or an error: a test takes value() where success is due, and asks error() for its kind where a
 * refusal is. The tests share nothing but the small byte-view helper, so they run in any order.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace velkor::crypto {
namespace {

// The span only borrows the bytes, so the text behind `s` must outlive it. The length comes from
// the view, which keeps zero bytes inside the text.
std::span<const unsigned char> bytesOf(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Crypto, DigestsWholeAndInPieces) {
  struct Case {
    Hash hash;
    std::string data;
    std::string hex;
  };
  const std::string million(1000000, 'a');
  const Case cases[] = {
      {Hash::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Hash::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Hash::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Hash::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Hash::SHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(hashHex(c.hash, c.data).value(), c.hex);
    auto d = Digest::start(c.hash);
    ASSERT_TRUE(d.has_value());
    // Uneven pieces, as a download arrives.
    for (size_t at = 0, step = 1; at < c.data.size(); at += step, step = step * 3 + 1) {
      // Pieces grow as 1, 4, 13, 40 and so on. For "abc" they are "a" and then "bc", since substr
      // stops at the end of the data. Empty data gives no update at all, and finishHex() must
      // still return the digest of nothing.
      d->update(std::string_view(c.data).substr(at, step));
    }
    EXPECT_EQ(d->finishHex().value(), c.hex);
  }
  auto raw = sha256("abc").value();
  EXPECT_EQ(raw[0], 0xba);
  EXPECT_EQ(raw[31], 0xad);
}

TEST(Crypto, Base64RoundTripAndRefusals) {
  using namespace std::string_view_literals;
  // Lengths 0 to 6 go through each padding case twice. The sv suffix keeps the leading zero byte
  // of the last text, where a plain C string would end at once.
  for (std::string_view plain : {""sv, "f"sv, "fo"sv, "foo"sv, "foob"sv, "fooba"sv, "foobar"sv, "\0\xff\xfe"sv}) {
    auto text = base64Encode(bytesOf(plain)).value();
    auto back = base64Decode(text).value();
    EXPECT_EQ(std::string(back.begin(), back.end()), plain) << text;
  }
  EXPECT_EQ(base64Encode(bytesOf("foobar")).value(), "Zm9vYmFy");
  EXPECT_EQ(base64Encode(bytesOf("fo")).value(), "Zm8=");
  // In turn: lengths of 3 and 5, which are no multiple of four, a character outside the alphabet,
  // and a line break in the middle.
  for (std::string_view bad : {"Zm9", "Zm9vY", "Zm$v", "Zm9v\nYmFy"}) {
    auto r = base64Decode(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::Parse));
  }
}

TEST(Crypto, SealedValuesOpenOnlyWithTheirKeyAndData) {
  AesKey key{}, other{};
  ASSERT_TRUE(randomBytes(key).has_value());
  ASSERT_TRUE(randomBytes(other).has_value());
  // Also fails if randomBytes() reports success but leaves both arrays as the zeros they started
  // with.
  ASSERT_NE(key, other);
  auto sealed = sealAes256Gcm(key, "aad", "a secret").value();
  // GCM keeps the text's length, so the 8 bytes of "a secret" grow by 28 to 36. The "too short"
  // case below has 27 bytes, less than an empty text would need, and is a Parse error instead of a
  // failed authentication.
  ASSERT_EQ(sealed.size(), 12 + 8 + 16u);
  EXPECT_EQ(openAes256Gcm(key, "aad", sealed).value(), "a secret");
  // Two seals of one text differ (a fresh nonce each time).
  EXPECT_NE(sealAes256Gcm(key, "aad", "a secret").value(), sealed);

  auto changed = sealed;
  // Flipping one bit changes the byte whatever random value it had; assigning a constant could hit
  // the value already there.
  changed[14] ^= 1;
  struct Case {
    const char* what;
    const AesKey& key;
    std::string_view aad;
    std::vector<unsigned char> blob;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"other key", other, "aad", sealed, ErrorKind::PermissionDenied},
      {"other data", key, "aae", sealed, ErrorKind::PermissionDenied},
      {"changed byte", key, "aad", changed, ErrorKind::PermissionDenied},
      {"too short", key, "aad", std::vector<unsigned char>(sealed.begin(), sealed.begin() + 27), ErrorKind::Parse},
  };
  for (const Case& c : cases) {
    auto r = openAes256Gcm(c.key, c.aad, c.blob);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().is(c.kind)) << c.what << ": " << r.error().message();
  }
}

TEST(Crypto, EqualConstantTime) {
  EXPECT_TRUE(equalConstantTime("state-1", "state-1"));
  EXPECT_TRUE(equalConstantTime("", ""));
  EXPECT_FALSE(equalConstantTime("state-1", "state-2"));
  EXPECT_FALSE(equalConstantTime("state-1", "state-12"));
  EXPECT_FALSE(equalConstantTime("state", ""));
}

}  // namespace
}  // namespace velkor::crypto
