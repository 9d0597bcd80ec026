// libcrypto opened on first use (see base/crypto.h). Only OpenSSL's headers
// are used at build time; the functions are looked up in libcrypto.so.3.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/crypto.h"
#include "platform/shared_library.h"

namespace velkor::crypto {

namespace {

// Each pointer takes its type from the OpenSSL header through decltype, which is not evaluated, so
// the signatures stay exact without linking against libcrypto. A new function needs both a field
// here and a bind() in api().
struct CryptoApi {
  decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
  decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
  decltype(&EVP_DigestInit_ex) digestInit = nullptr;
  decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&RAND_bytes) randBytes = nullptr;
  decltype(&CRYPTO_memcmp) memcmp = nullptr;
  decltype(&EVP_EncodeBlock) encodeBlock = nullptr;
  decltype(&EVP_DecodeBlock) decodeBlock = nullptr;
  decltype(&EVP_CIPHER_CTX_new) cipherCtxNew = nullptr;
  decltype(&EVP_CIPHER_CTX_free) cipherCtxFree = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) cipherCtxCtrl = nullptr;
  decltype(&EVP_aes_256_gcm) aes256Gcm = nullptr;
  decltype(&EVP_EncryptInit_ex) encryptInit = nullptr;
  decltype(&EVP_EncryptUpdate) encryptUpdate = nullptr;
  decltype(&EVP_EncryptFinal_ex) encryptFinal = nullptr;
  decltype(&EVP_DecryptInit_ex) decryptInit = nullptr;
  decltype(&EVP_DecryptUpdate) decryptUpdate = nullptr;
  decltype(&EVP_DecryptFinal_ex) decryptFinal = nullptr;
};

// May return null when the library cannot be loaded, so the free functions below test the result
// before they use it.
const CryptoApi* api() {
  return platform::loadOnce<CryptoApi>("libcrypto.so.3", [](platform::SharedLibrary& lib, CryptoApi& a) {
    lib.bind(a.mdCtxNew, "EVP_MD_CTX_new")
        .bind(a.mdCtxFree, "EVP_MD_CTX_free")
        .bind(a.digestInit, "EVP_DigestInit_ex")
        .bind(a.digestUpdate, "EVP_DigestUpdate")
        .bind(a.digestFinal, "EVP_DigestFinal_ex")
        .bind(a.digest, "EVP_Digest")
        .bind(a.md5, "EVP_md5")
        .bind(a.sha256, "EVP_sha256")
        .bind(a.randBytes, "RAND_bytes")
        .bind(a.memcmp, "CRYPTO_memcmp")
        .bind(a.encodeBlock, "EVP_EncodeBlock")
        .bind(a.decodeBlock, "EVP_DecodeBlock")
        .bind(a.cipherCtxNew, "EVP_CIPHER_CTX_new")
        .bind(a.cipherCtxFree, "EVP_CIPHER_CTX_free")
        .bind(a.cipherCtxCtrl, "EVP_CIPHER_CTX_ctrl")
        .bind(a.aes256Gcm, "EVP_aes_256_gcm")
        .bind(a.encryptInit, "EVP_EncryptInit_ex")
        .bind(a.encryptUpdate, "EVP_EncryptUpdate")
        .bind(a.encryptFinal, "EVP_EncryptFinal_ex")
        .bind(a.decryptInit, "EVP_DecryptInit_ex")
        .bind(a.decryptUpdate, "EVP_DecryptUpdate")
        .bind(a.decryptFinal, "EVP_DecryptFinal_ex");
  });
}

std::unexpected<Error> unavailable() { return fail(std::string(kCryptoUnavailable), ErrorKind::Unsupported); }

const EVP_MD* algorithm(const CryptoApi& a, Hash hash) { return hash == Hash::MD5 ? a.md5() : a.sha256(); }

// Writes the high four bits of each byte first, so 0x3f becomes "3f" and n bytes give 2 * n
// characters.
std::string toHex(const unsigned char* d, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

// The sealed layout depends on these two lengths in both sealAes256Gcm() and openAes256Gcm();
// changing either makes values sealed earlier unreadable.
constexpr size_t kNonceLen = 12;
constexpr int kTagLen = 16;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// A Digest exists only when the library was loaded (start() made it), so
// api() is not null in the members below.

Result<Digest> Digest::start(Hash hash) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  EVP_MD_CTX* ctx = a->mdCtxNew();
  if (ctx == nullptr) return fail("failed to start a digest: out of memory");
  if (a->digestInit(ctx, algorithm(*a, hash), nullptr) != 1) {
    // No Digest owns the context yet, so it has to be freed by hand on this path.
    a->mdCtxFree(ctx);
    return fail(hash == Hash::MD5 ? "failed to initialise MD5" : "failed to initialise SHA-256");
  }
  return Digest(ctx);
}

// Clearing the source's pointer leaves one owner, so the context is freed once. A moved-from
// Digest may only be destroyed or assigned to.
Digest::Digest(Digest&& other) noexcept : ctx_(other.ctx_), failed_(other.failed_) { other.ctx_ = nullptr; }

Digest& Digest::operator=(Digest&& other) noexcept {
  if (this != &other) {
    // The context held so far is freed before the other's is taken over, or it would leak.
    if (ctx_ != nullptr) api()->mdCtxFree(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = other.ctx_;
    failed_ = other.failed_;
    other.ctx_ = nullptr;
  }
  return *this;
}

Digest::~Digest() {
  if (ctx_ != nullptr) api()->mdCtxFree(static_cast<EVP_MD_CTX*>(ctx_));
}

void Digest::update(std::string_view data) {
  // The failure is only remembered here and a later successful update does not clear it, so
  // finishHex() cannot return a digest that lacks a piece.
  if (api()->digestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) failed_ = true;
}

Result<std::string> Digest::finishHex() {
  // The buffer has room for the largest digest OpenSSL makes; len then says how much was filled,
  // 16 bytes for MD5 and 32 for SHA-256.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (failed_ || api()->digestFinal(static_cast<EVP_MD_CTX*>(ctx_), d, &len) != 1) {
    return fail("failed to compute the digest");
  }
  return toHex(d, len);
}

Result<std::string> hashHex(Hash hash, std::string_view data) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // EVP_Digest fails only when memory runs out.
  if (a->digest(data.data(), data.size(), d, &len, algorithm(*a, hash), nullptr) != 1) {
    return fail("failed to compute the digest");
  }
  return toHex(d, len);
}

Result<std::array<unsigned char, 32>> sha256(std::string_view data) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  std::array<unsigned char, 32> d{};
  unsigned len = 0;
  // The length is checked too, so a successful result is always 32 bytes filled by the digest.
  if (a->digest(data.data(), data.size(), d.data(), &len, a->sha256(), nullptr) != 1 || len != d.size()) {
    return fail("failed to compute the digest");
  }
  return d;
}

Result<void> randomBytes(std::span<unsigned char> out) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  if (a->randBytes(out.data(), static_cast<int>(out.size())) != 1) return fail("no random bytes available");
  return {};
}

// The sizes are compared before the contents because CRYPTO_memcmp reads the same number of bytes
// from both sides.
bool equalConstantTime(std::string_view a, std::string_view b) {
  const CryptoApi* c = api();
  // Without the library nothing is taken as equal: the check then refuses.
  return c != nullptr && a.size() == b.size() && c->memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> base64Encode(std::span<const unsigned char> data) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a terminating NUL after them, which lands on the string's own
  // terminator; a buffer type without that extra place would be overrun by one byte.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = a->encodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::vector<unsigned char>> base64Decode(std::string_view text) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  if (text.size() % 4 != 0) return fail("invalid Base64 text", ErrorKind::Parse);
  // Four characters hold at most three bytes, so 8 characters need room for 6. Padding is taken
  // off after decoding.
  std::vector<unsigned char> out(3 * text.size() / 4);
  int n = a->decodeBlock(out.data(), bytes(text), static_cast<int>(text.size()));
  if (n < 0) return fail("invalid Base64 text", ErrorKind::Parse);
  // EVP_DecodeBlock counts the bytes the padding stands for.
  size_t pad = 0;
  // For "YQ==" the decoder reports 3 bytes and pad becomes 2, which leaves the single byte "a".
  // The size tests keep empty text from being indexed.
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<std::vector<unsigned char>> sealAes256Gcm(const AesKey& key, std::string_view aad, std::string_view plain) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  // GCM does not pad, so the ciphertext is as long as the plain text: 5 bytes seal to 12 + 5 + 16
  // = 33.
  std::vector<unsigned char> out(kNonceLen + plain.size() + kTagLen);
  // The nonce goes straight to its place at the front of the result, where encryptInit reads it.
  // It must be new for each call, because GCM loses its protection when a nonce is used twice with
  // one key.
  if (a->randBytes(out.data(), kNonceLen) != 1) return fail("could not generate a nonce");
  EVP_CIPHER_CTX* ctx = a->cipherCtxNew();
  if (ctx == nullptr) return fail("out of memory");
  int len = 0;
  // The order is fixed: key and nonce, then aad (a null output marks it as authenticated only),
  // then the plain text, and the tag only after the final step. No nonce length is set because 12
  // bytes is GCM's default. Each call overwrites len, so the final step's address uses the count
  // from the plain text update. The chain stops at the first failure, and the context is freed
  // either way.
  bool ok = a->encryptInit(ctx, a->aes256Gcm(), nullptr, key.data(), out.data()) == 1 &&
            a->encryptUpdate(ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1 &&
            a->encryptUpdate(ctx, out.data() + kNonceLen, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
            a->encryptFinal(ctx, out.data() + kNonceLen + len, &len) == 1 &&
            a->cipherCtxCtrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kNonceLen + plain.size()) == 1;
  a->cipherCtxFree(ctx);
  if (!ok) return fail("encryption failed");
  return out;
}

Result<std::string> openAes256Gcm(const AesKey& key, std::string_view aad, std::span<const unsigned char> sealed) {
  const CryptoApi* a = api();
  if (a == nullptr) return unavailable();
  // Nonce and tag alone take 28 bytes, which is what an empty text seals to. Anything shorter
  // would make the unsigned subtraction below wrap around to a huge length.
  if (sealed.size() < kNonceLen + kTagLen) return fail("sealed value is too short", ErrorKind::Parse);
  const size_t ctLen = sealed.size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  // EVP_CTRL_GCM_SET_TAG takes a writable pointer.
  std::array<unsigned char, kTagLen> tag{};
  std::copy(sealed.end() - kTagLen, sealed.end(), tag.begin());
  EVP_CIPHER_CTX* ctx = a->cipherCtxNew();
  if (ctx == nullptr) return fail("out of memory");
  int len = 0;
  unsigned char* dst = reinterpret_cast<unsigned char*>(plain.data());
  // Mirrors the order of sealing, except that the expected tag must be set before the final step,
  // which is where it is compared. Until that step succeeds the bytes in plain are unverified and
  // must not be used or returned.
  bool ok = a->decryptInit(ctx, a->aes256Gcm(), nullptr, key.data(), sealed.data()) == 1 &&
            a->decryptUpdate(ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1 &&
            a->decryptUpdate(ctx, dst, &len, sealed.data() + kNonceLen, static_cast<int>(ctLen)) == 1 &&
            a->cipherCtxCtrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            a->decryptFinal(ctx, dst + len, &len) == 1;
  a->cipherCtxFree(ctx);
  // A wrong key, a different aad and changed bytes all show up as the same tag mismatch, so they
  // share one error.
  if (!ok) return fail("the sealed value does not open with this key", ErrorKind::PermissionDenied);
  return plain;
}

}  // namespace velkor::crypto
