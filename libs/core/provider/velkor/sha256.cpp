#include "provider/velkor/sha256.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"

namespace velkor::registry {

std::string sha256Hex(std::string_view data) {
  // Failing only when libcrypto is missing or memory runs out, the empty
  // digest then matches no published one, so a download is refused rather
  // than accepted unchecked.
  return crypto::hashHex(crypto::Hash::SHA256, data).value_or(std::string());
}

Result<std::string> sha256HexOfFile(const std::filesystem::path& path) {
  auto fd = fs::openRegularFile(path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<int, void (*)(int*)> closer(&*fd, [](int* f) { ::close(*f); });
  auto md = crypto::Digest::start(crypto::Hash::SHA256);
  if (!md) return fail(md.error());
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(*fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read " + path.string(), errno));
    if (n == 0) break;
    md->update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return md->finishHex();
}

}  // namespace velkor::registry
