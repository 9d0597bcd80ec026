#include "provider/velkor/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/fs.h"

namespace velkor::registry {

namespace {

std::string hex(const unsigned char* digest, unsigned int len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest fails only when memory runs out; the empty digest then matches
  // no published one, so a download is refused rather than accepted unchecked.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return hex(digest, len);
}

Result<std::string> sha256HexOfFile(const std::filesystem::path& path) {
  auto fd = fs::openRegularFile(path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<int, void (*)(int*)> closer(&*fd, [](int* f) { ::close(*f); });
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return fail("failed to initialise SHA-256");
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(*fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read " + path.string(), errno));
    if (n == 0) break;
    if (EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n)) != 1) return fail("failed to compute SHA-256");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return fail("failed to compute SHA-256");
  return hex(digest, len);
}

}  // namespace velkor::registry
