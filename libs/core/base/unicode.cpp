/*
 * Lower-cases or case-folds UTF-8 text one code point at a time. Both public functions run the
 * same loop and differ only in the ICU mapping they pass for non-ASCII characters.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velkor::unicode {

namespace {
template <class Map>
std::string mapCodePoints(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {  // ASCII fast path
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT has already moved i past the ill-formed bytes, so they are copied unchanged and the
    // loop still advances.
    if (c < 0) {
      out.append(s.substr(start, i - start));
      continue;
    }
    UChar32 m = map(c);
    char buf[4];
    int32_t len = 0;
    // The mapped character may need a different number of bytes than the source; four is the UTF-8
    // maximum.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, m);
    out.append(buf, len);
  }
  return out;
}
}  // namespace

std::string toLower(std::string_view s) {
  return mapCodePoints(s, [](UChar32 c) { return u_tolower(c); });
}

std::string foldCase(std::string_view s) {
  return mapCodePoints(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

}  // namespace velkor::unicode
