// SHA-256 digests of downloaded archives.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::registry {

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// The same digest of a regular file's bytes, read in pieces (memory use does
// not grow with the file).
Result<std::string> sha256HexOfFile(const std::filesystem::path& path);

}  // namespace velkor::registry
