// Fuzz target: the minion.xml scanner of the desktop import. Its IDs must be
// exactly those of a plain byte-by-byte reading of the same rule: at each
// "<addon" (any letter case) from the left, the last uid="<digits>" before
// the tag's first ">" whose "uid" does not continue a word; the scan goes on
// after that attribute. Any byte but ">" may stand between the two, whatever
// the file's encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "importaddon/minion.h"

#include "fuzz_check.h"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_'; }

bool startsWithFolded(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

// The uid="<digits>" at `p`: the end of the digits, or npos.
size_t uidAt(std::string_view s, size_t p) {
  if (!startsWithFolded(s, p, "uid=\"") || isWord(s[p - 1])) return std::string_view::npos;
  size_t q = p + 5;
  while (q < s.size() && isDigit(s[q])) ++q;
  if (q == p + 5 || q >= s.size() || s[q] != '"') return std::string_view::npos;
  return q;
}

std::vector<std::string> reference(std::string_view s) {
  std::vector<std::string> ids;
  for (size_t start = 0; start < s.size(); ++start) {
    if (!startsWithFolded(s, start, "<addon")) continue;
    size_t end = s.find('>', start + 6);
    if (end == std::string_view::npos) end = s.size();
    size_t best = std::string_view::npos, bestEnd = 0;
    for (size_t p = start + 6; p < end; ++p) {
      if (size_t q = uidAt(s, p); q != std::string_view::npos) {
        best = p;
        bestEnd = q;
      }
    }
    if (best == std::string_view::npos) continue;
    ids.emplace_back(s.substr(best + 5, bestEnd - best - 5));
    start = bestEnd;  // the loop steps past the closing quote
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto ids = velkor::importaddon::MinionAddonIDs(xml);
  for (const auto& id : ids) {
    check(!id.empty());
    for (char c : id) check(isDigit(c));
  }
  check(ids == reference(xml));
  return 0;
}
