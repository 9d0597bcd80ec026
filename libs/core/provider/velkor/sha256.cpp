#include "provider/velkor/sha256.h"

#include "base/crypto.h"

namespace velkor::registry {

std::string sha256Hex(std::string_view data) {
  // Failing only when libcrypto is missing or memory runs out, the empty
  // digest then matches no published one, so a download is refused rather
  // than accepted unchecked.
  return crypto::hashHex(crypto::Hash::SHA256, data).value_or(std::string());
}

}  // namespace velkor::registry
