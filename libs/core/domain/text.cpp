#include <re2/re2.h>

#include "base/unicode.h"
#include "domain/types.h"

namespace velkor::domain {

namespace {
// Compiled once; RE2 objects are safe to use from several threads.
// The game's text codes: colour "|cRRGGBB" and its end "|r"; a texture
// "|t<w>:<h>:<path>|t" and "|u...|u" (both dropped whole); a link
// "|H<data>|h<text>|h", of which the text stays.
const RE2& esoCodeRegex() {
  static const RE2 re("(?i)\\|c[0-9a-f]{6}|\\|r|\\|t[^|]*\\|t|\\|u[^|]*\\|u|\\|h[^|]*\\|h|\\|h");
  return re;
}
const RE2& blankRunRegex() {
  static const RE2 re("[ \\t]{2,}");
  return re;
}
const RE2& libAPIVersionSuffixRegex() {
  static const RE2 re("-[0-9]+(\\.[0-9]+)*$");
  return re;
}
}  // namespace

std::string CleanString(std::string_view s) {
  std::string out(s);
  // Every colour code starts with "|"; most texts have none.
  if (out.find('|') == std::string::npos) return out;
  if (RE2::GlobalReplace(&out, esoCodeRegex(), "") == 0) return out;
  // A code dropped between words or at an end leaves blanks behind.
  RE2::GlobalReplace(&out, blankRunRegex(), " ");
  return std::string(unicode::trimSpace(out));
}

std::string NormalizeDependencyName(std::string_view s) {
  std::string out(s);
  RE2::Replace(&out, libAPIVersionSuffixRegex(), "");
  return unicode::toLower(out);
}

}  // namespace velkor::domain
