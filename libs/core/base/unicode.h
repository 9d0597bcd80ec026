// Unicode helpers over UTF-8 text (ICU's character properties).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::unicode {

// Lower-cases every code point (simple mapping); invalid bytes are kept.
std::string toLower(std::string_view s);
// Simple case folding, for case-insensitive equality.
std::string foldCase(std::string_view s);

// White space as Unicode defines it (the White_Space property): texts from web
// pages and chat programs carry no-break and other non-ASCII spaces, which
// must count as blanks just like " " and "\t".
// Byte length of the white-space character that starts `s`, 0 when none.
inline size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (s.size() < 3) return 0;
  const unsigned char c1 = b(1), c2 = b(2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of the white-space character that ends `s`, 0 when none.
inline size_t spaceAtBack(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (spaceAtFront(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

inline std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

// Calls `each` with every run of non-white-space characters, in order.
template <class Each>
void forEachField(std::string_view s, Each each) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      size_t n = spaceAtFront(s.substr(i));
      if (n == 0) break;
      i += n;
    }
    const size_t start = i;
    while (i < s.size() && spaceAtFront(s.substr(i)) == 0) ++i;
    if (i > start) each(s.substr(start, i - start));
  }
}

}  // namespace velkor::unicode
