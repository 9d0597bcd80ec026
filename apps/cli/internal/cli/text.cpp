#include "cli/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velkor::cli {

namespace {

// Decodes the code point at `i` and advances `i`; invalid input gives a
// negative value and advances by one byte.
UChar32 next(std::string_view s, size_t& i) {
  UChar32 c = 0;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

size_t charWidth(UChar32 c) {
  if (c < 0) return 1;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  // Hangul medial vowels and final consonants join the preceding syllable.
  if (c >= 0x1160 && c <= 0x11ff) return 0;
  auto eaw = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  return (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
}

}  // namespace

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) width += charWidth(next(s, i));
  return width;
}

std::string truncateToWidth(std::string_view s, size_t columns) {
  size_t width = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    size_t w = charWidth(next(s, i));
    if (width + w > columns) {
      i = start;
      break;
    }
    width += w;
  }
  return std::string(s.substr(0, i));
}

std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    if (next(s, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace velkor::cli
