// Base64 of RFC 4648 in the standard and the URL-safe alphabet, with or
// without "=" padding. Decoding skips line breaks, as mail and chat programs
// insert them, and accepts non-zero unused bits in the last character.
#include <fmt/format.h>

#include <array>

#include "share/share_internal.h"

namespace velkor::share::detail {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view alphabetOf(Base64Alphabet a) { return a == Base64Alphabet::Standard ? kStandard : kURLSafe; }

std::array<int, 256> decodeTable(std::string_view alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

Error illegalAt(size_t at) {
  return Error(fmt::format("illegal base64 data at input byte {}", at), ErrorKind::Parse);
}

}  // namespace

std::string base64Encode(std::string_view data, Base64Alphabet alphabet, bool padded) {
  std::string_view abc = alphabetOf(alphabet);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    out.push_back(abc[(v >> 6) & 63]);
    out.push_back(abc[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    if (padded) out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    out.push_back(abc[(v >> 6) & 63]);
    if (padded) out.push_back('=');
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet, bool padded) {
  static const std::array<int, 256> standard = decodeTable(kStandard);
  static const std::array<int, 256> urlSafe = decodeTable(kURLSafe);
  const auto& table = alphabet == Base64Alphabet::Standard ? standard : urlSafe;

  // Symbols with their offsets in the input, line breaks left out.
  std::vector<std::pair<char, size_t>> symbols;
  symbols.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') symbols.emplace_back(text[i], i);
  }

  size_t dataLen = symbols.size();  // symbols before the padding
  if (padded) {
    if (symbols.size() % 4 != 0) return fail(illegalAt(text.size()));
    size_t pad = 0;
    while (pad < 2 && dataLen > 0 && symbols[dataLen - 1].first == '=') {
      --dataLen;
      ++pad;
    }
  }
  if (dataLen % 4 == 1) {
    return fail(illegalAt(dataLen < symbols.size() ? symbols[dataLen].second : text.size()));
  }

  std::string out;
  out.reserve(dataLen / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < dataLen; ++k) {
    int v = table[static_cast<unsigned char>(symbols[k].first)];
    if (v < 0) return fail(illegalAt(symbols[k].second));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // With padding, "xx==" and "xxx=" are the only legal endings; the padding
  // must make up exactly the missing symbols of the last group.
  if (padded && symbols.size() - dataLen != (4 - dataLen % 4) % 4) {
    return fail(illegalAt(symbols[dataLen].second));
  }
  return out;
}

}  // namespace velkor::share::detail
