// SHA-256 digests of downloaded archives.
#pragma once

#include <string>
#include <string_view>

namespace velkor::registry {

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace velkor::registry
