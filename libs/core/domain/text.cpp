#include <re2/re2.h>

#include "base/unicode.h"
#include "domain/types.h"

namespace velkor::domain {

namespace {
// Compiled once; RE2 objects are safe to use from several threads.
const RE2& esoColorRegex() {
  static const RE2 re("(?i)\\|c[0-9a-f]{6}|\\|r");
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
  RE2::GlobalReplace(&out, esoColorRegex(), "");
  return out;
}

std::string NormalizeDependencyName(std::string_view s) {
  std::string out(s);
  RE2::Replace(&out, libAPIVersionSuffixRegex(), "");
  return unicode::toLower(out);
}

}  // namespace velkor::domain
