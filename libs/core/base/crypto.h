// Digests, random bytes, Base64 and authenticated encryption over OpenSSL's
// libcrypto. The library is opened the first time one of these functions
// runs, not at start: most commands never need it, and its loading and
// symbol binding alone cost more than answering `--version`. When it cannot
// be opened every call fails with kCryptoUnavailable as its message.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::crypto {

inline constexpr std::string_view kCryptoUnavailable = "libcrypto (libcrypto.so.3) could not be loaded";

enum class Hash { MD5, SHA256 };

// A digest over data given in pieces (a download as it arrives).
class Digest {
 public:
  static Result<Digest> start(Hash hash);
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  // A failed update is reported by finishHex().
  void update(std::string_view data);
  // The digest in lower-case hexadecimal. Ends the digest: update() and
  // finishHex() may not be called again.
  Result<std::string> finishHex();

 private:
  explicit Digest(void* ctx) : ctx_(ctx) {}
  void* ctx_;
  bool failed_ = false;
};

// The digest of `data` in lower-case hexadecimal.
Result<std::string> hashHex(Hash hash, std::string_view data);
// The SHA-256 digest of `data` as bytes.
Result<std::array<unsigned char, 32>> sha256(std::string_view data);

// Fills `out` from the system's secure random source.
Result<void> randomBytes(std::span<unsigned char> out);

// True when both hold the same bytes; the time taken does not depend on
// where they differ (only on their length).
bool equalConstantTime(std::string_view a, std::string_view b);

// Standard Base64 with padding.
Result<std::string> base64Encode(std::span<const unsigned char> data);
// The bytes of padded standard Base64; an error for anything else.
Result<std::vector<unsigned char>> base64Decode(std::string_view text);

// AES-256-GCM with a fresh random 96-bit nonce. The sealed form is
// nonce || ciphertext || 128-bit tag; `aad` is authenticated, not stored.
using AesKey = std::array<unsigned char, 32>;
Result<std::vector<unsigned char>> sealAes256Gcm(const AesKey& key, std::string_view aad, std::string_view plain);
// The plain text of a sealed value, or an error when it was not sealed
// with this key and `aad`, or was changed.
Result<std::string> openAes256Gcm(const AesKey& key, std::string_view aad, std::span<const unsigned char> sealed);

}  // namespace velkor::crypto
