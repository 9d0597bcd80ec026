// Fuzz target: the strict reader of the catalogue's record lists, compared
// with the general JSON parser on the same bytes. What the strict reader
// accepts is JSON (unless it holds bytes that are not UTF-8, which the
// general parser refuses), an array of as many records; what the general
// parser accepts, the strict reader accepts too unless a known key has a
// value of the wrong type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "provider/esoui/models.h"

#include "fuzz_check.h"

namespace {

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

template <class List>
void compare(std::string_view input, const List& strict) {
  auto general = velkor::json::parse(input);
  if (strict) {
    // The general parser also refuses numbers beyond the range of a double
    // (4e76713470); the list reader reads its fields' numbers by the grammar
    // alone and skips fields it does not know, so it may rightly accept them.
    check(general.has_value() || !validUtf8(input) ||
          general.error().message().find("number overflow") != std::string::npos);
    if (general) check(general->is_array() && general->size() == strict->size());
  }
  if (general) {
    check(strict.has_value() || strict.error().message().find("must be") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  compare(input, velkor::esoui::parseAddonList(input));
  compare(input, velkor::esoui::parseCategoryList(input));
  return 0;
}
