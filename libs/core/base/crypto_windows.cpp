// Digests, random bytes and AES-256-GCM through Windows' own BCrypt (part of
// every Windows since Vista, so it is always there); Base64 is done here.
// The sealed form and the digests are byte for byte those of the Linux build.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "base/crypto.h"

namespace velkor::crypto {

namespace {

// NTSTATUS values with the top bit set are warnings and errors and read as negative; zero and
// other non-negative values are successes.
bool ok(NTSTATUS s) { return s >= 0; }

// The algorithm providers, opened once for the rest of the run (BCrypt's
// handles may be shared between threads).
BCRYPT_ALG_HANDLE provider(Hash hash) {
  // Initialising a function-local static is thread-safe and happens once. Both providers are
  // opened on the first call, whichever hash is asked for, and one that fails to open stays null
  // for the rest of the run.
  static BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  static BCRYPT_ALG_HANDLE sha = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  return hash == Hash::MD5 ? md5 : sha;
}

BCRYPT_ALG_HANDLE aesGcm() {
  static BCRYPT_ALG_HANDLE aes = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_AES_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    auto mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
    // The property's size is given in bytes and includes the terminating null character. The mode
    // is set on the provider before any key is made from it, because keys take their chaining mode
    // from there.
    if (!ok(BCryptSetProperty(h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                              static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0))) {
      // Without GCM the provider would hand out keys in its default mode, so it is closed and null
      // is returned instead.
      BCryptCloseAlgorithmProvider(h, 0);
      return BCRYPT_ALG_HANDLE{};
    }
    return h;
  }();
  return aes;
}

// This is what a Digest's ctx_ points to on Windows. The length is kept with the handle because
// BCryptFinishHash must be given the exact digest size.
struct HashState {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ULONG length = 0;
};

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

// One whole digest into `out` (at least 32 bytes); its length, 0 on failure.
ULONG digestInto(Hash hash, std::string_view data, unsigned char* out) {
  BCRYPT_ALG_HANDLE alg = provider(hash);
  if (alg == nullptr) return 0;
  // BCryptFinishHash rejects an output size other than the algorithm's own, so the size is chosen
  // here and not taken from the caller's buffer.
  const ULONG length = hash == Hash::MD5 ? 16 : 32;
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!ok(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0))) return 0;
  bool good = true;
  for (size_t at = 0; good && at < data.size();) {
    // BCrypt takes a 32-bit length, so the data goes in pieces of at most 1 GiB: 2.5 GiB is hashed
    // as 1, 1 and 0.5. Empty data skips the loop and still gives the valid digest of nothing.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(data.size() - at, 1u << 30));
    good = ok(BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + at)), piece, 0));
    at += piece;
  }
  good = good && ok(BCryptFinishHash(h, out, length, 0));
  BCryptDestroyHash(h);
  return good ? length : 0;
}

constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

// BCrypt declares its input pointers as non-const; the cast is only for buffers it reads, never
// for one it writes.
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

}  // namespace

Result<Digest> Digest::start(Hash hash) {
  BCRYPT_ALG_HANDLE alg = provider(hash);
  if (alg == nullptr) return fail(hash == Hash::MD5 ? "failed to initialise MD5" : "failed to initialise SHA-256");
  auto* state = new HashState;
  state->length = hash == Hash::MD5 ? 16 : 32;
  if (!ok(BCryptCreateHash(alg, &state->handle, nullptr, 0, nullptr, 0, 0))) {
    // No Digest owns the state yet, so it is deleted here.
    delete state;
    return fail(hash == Hash::MD5 ? "failed to initialise MD5" : "failed to initialise SHA-256");
  }
  return Digest(state);
}

// The source is left with a null pointer, which its destructor skips, so the state has one owner.
Digest::Digest(Digest&& other) noexcept : ctx_(other.ctx_), failed_(other.failed_) { other.ctx_ = nullptr; }

Digest& Digest::operator=(Digest&& other) noexcept {
  if (this != &other) {
    this->~Digest();
    ctx_ = other.ctx_;
    failed_ = other.failed_;
    other.ctx_ = nullptr;
  }
  return *this;
}

Digest::~Digest() {
  if (ctx_ == nullptr) return;
  auto* state = static_cast<HashState*>(ctx_);
  if (state->handle != nullptr) BCryptDestroyHash(state->handle);
  delete state;
  ctx_ = nullptr;
}

void Digest::update(std::string_view data) {
  auto* state = static_cast<HashState*>(ctx_);
  // Data is split as in digestInto(). After a failure the remaining pieces and later updates are
  // skipped, and finishHex() reports it.
  for (size_t at = 0; !failed_ && at < data.size();) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(data.size() - at, 1u << 30));
    if (!ok(BCryptHashData(state->handle, bytes(data.substr(at, piece)), piece, 0))) failed_ = true;
    at += piece;
  }
}

Result<std::string> Digest::finishHex() {
  auto* state = static_cast<HashState*>(ctx_);
  unsigned char d[32];
  if (failed_ || !ok(BCryptFinishHash(state->handle, d, state->length, 0))) {
    return fail("failed to compute the digest");
  }
  return toHex(d, state->length);
}

Result<std::string> hashHex(Hash hash, std::string_view data) {
  unsigned char d[32];
  const ULONG n = digestInto(hash, data, d);
  // No digest has length 0, so 0 can stand for failure.
  if (n == 0) return fail("failed to compute the digest");
  return toHex(d, n);
}

Result<std::array<unsigned char, 32>> sha256(std::string_view data) {
  std::array<unsigned char, 32> d{};
  if (digestInto(Hash::SHA256, data, d.data()) != d.size()) return fail("failed to compute the digest");
  return d;
}

Result<void> randomBytes(std::span<unsigned char> out) {
  // An empty request succeeds without calling BCrypt, as there is nothing to fill.
  if (out.empty()) return {};
  // The system-preferred generator is chosen by the flag, which requires the algorithm handle to
  // be null.
  if (!ok(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return fail("no random bytes available");
  }
  return {};
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the whole length with no early exit. volatile keeps the compiler
  // from stopping the loop once the outcome is known.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> base64Encode(std::span<const unsigned char> data) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((data.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit table indexes: "Man" is
    // 0x4D616E and becomes "TWFu". The top index needs no mask because v stays below 2^24.
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  // One or two bytes may be left over. They are shifted to the top of the 24 bits and the missing
  // characters become "=": "M" gives "TQ==" and "Ma" gives "TWE=".
  if (data.size() - i == 1) {
    const unsigned v = data[i] << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (data.size() - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

Result<std::vector<unsigned char>> base64Decode(std::string_view text) {
  // Returns -1 for characters outside the alphabet, "=" included, so a "=" that is not counted as
  // padding is refused below.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return fail("invalid Base64 text", ErrorKind::Parse);
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  std::vector<unsigned char> out;
  out.reserve(3 * text.size() / 4);
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Only the last pad places of the last group count as padding and are read as zero bits. In
      // "A===" pad is 2, so the "=" in second place still reaches value() and fails.
      const bool padding = i + 4 == text.size() && k >= 4 - pad;
      const int d = padding ? 0 : value(c);
      if (d < 0) return fail("invalid Base64 text", ErrorKind::Parse);
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>((v >> 8) & 255));
    out.push_back(static_cast<unsigned char>(v & 255));
  }
  // Padded groups were decoded as three full bytes: "YQ==" gives 0x61, 0, 0, and dropping two
  // leaves "a". A non-zero pad means at least one group was decoded, so the subtraction cannot
  // wrap.
  out.resize(out.size() - pad);
  return out;
}

namespace {

// Destroys the key on each way out of seal and open. It must not be copied, since both copies
// would destroy the same handle.
struct GcmRun {
  BCRYPT_KEY_HANDLE key = nullptr;
  ~GcmRun() {
    if (key != nullptr) BCryptDestroyKey(key);
  }
};

// Makes a key object for one operation from the shared GCM provider. With no buffer passed for the
// object, BCrypt allocates its memory itself.
bool importKey(const AesKey& key, GcmRun& run) {
  BCRYPT_ALG_HANDLE alg = aesGcm();
  return alg != nullptr && ok(BCryptGenerateSymmetricKey(alg, &run.key, nullptr, 0,
                                                         const_cast<PUCHAR>(key.data()),
                                                         static_cast<ULONG>(key.size()), 0));
}

}  // namespace

Result<std::vector<unsigned char>> sealAes256Gcm(const AesKey& key, std::string_view aad, std::string_view plain) {
  std::vector<unsigned char> out(kNonceLen + plain.size() + kTagLen);
  if (!randomBytes(std::span(out.data(), kNonceLen))) return fail("could not generate a nonce");
  GcmRun run;
  if (!importKey(key, run)) return fail("encryption failed");
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // The macro clears the structure and sets its size and version, so it has to come before the
  // fields are filled.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  // Nonce and tag point into the result itself: BCrypt reads the nonce there and writes the tag
  // behind the ciphertext. The vector must not be resized before the call, or these pointers would
  // dangle.
  info.pbNonce = out.data();
  info.cbNonce = kNonceLen;
  info.pbAuthData = bytes(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = out.data() + kNonceLen + plain.size();
  info.cbTag = kTagLen;
  ULONG written = 0;
  // The separate IV argument stays null because the nonce travels in info. GCM keeps the length,
  // so any other written count is treated as a failure.
  if (!ok(BCryptEncrypt(run.key, bytes(plain), static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                        out.data() + kNonceLen, static_cast<ULONG>(plain.size()), &written, 0)) ||
      written != plain.size()) {
    return fail("encryption failed");
  }
  return out;
}

Result<std::string> openAes256Gcm(const AesKey& key, std::string_view aad, std::span<const unsigned char> sealed) {
  // At least 28 bytes are needed, or the next subtraction would wrap around. A 33-byte value
  // leaves 5 bytes of ciphertext.
  if (sealed.size() < kNonceLen + kTagLen) return fail("sealed value is too short", ErrorKind::Parse);
  const size_t ctLen = sealed.size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  // info takes writable pointers while sealed is read-only, so nonce and tag are copied out.
  std::array<unsigned char, kNonceLen> nonce{};
  std::array<unsigned char, kTagLen> tag{};
  std::copy(sealed.begin(), sealed.begin() + kNonceLen, nonce.begin());
  std::copy(sealed.end() - kTagLen, sealed.end(), tag.begin());
  GcmRun run;
  if (!importKey(key, run)) return fail("the sealed value does not open with this key", ErrorKind::PermissionDenied);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce.data();
  info.cbNonce = kNonceLen;
  info.pbAuthData = bytes(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag.data();
  info.cbTag = kTagLen;
  ULONG written = 0;
  // BCryptDecrypt checks the tag in the same call and fails on a mismatch; whatever it wrote to
  // plain is then dropped with the error return.
  if (!ok(BCryptDecrypt(run.key, const_cast<PUCHAR>(sealed.data() + kNonceLen), static_cast<ULONG>(ctLen), &info,
                        nullptr, 0, reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(ctLen), &written,
                        0)) ||
      written != ctLen) {
    return fail("the sealed value does not open with this key", ErrorKind::PermissionDenied);
  }
  return plain;
}

}  // namespace velkor::crypto
