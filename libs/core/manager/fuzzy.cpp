/*
 * Turns titles into comparable tokens and scores how far two token lists overlap, and also derives
 * alternative search texts from a title. Scoring goes through normalizeTokens first, so case,
 * punctuation and a plural "s" do not count; callers comparing one text with many can tokenise it
 * once and call fuzzyRatioTokens directly.
 */
#include "manager/fuzzy.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/unicode.h"

namespace velkor::manager {

namespace {

bool isLetterOrNumber(UChar32 c) {
  // Letters (L*) and numbers (Nd, Nl, No).
  constexpr uint32_t mask = U_GC_L_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(c) & mask) != 0;
}

void pushToken(std::vector<std::string>& out, std::string_view field) {
  std::string t = unicode::toLower(field);
  // The length is in bytes: "pins" becomes "pin", while "gas" stays whole.
  if (t.size() > 3 && t.back() == 's') t.pop_back();
  out.push_back(std::move(t));
}

std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would match at the same position forever.
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out.append(to);
    // Continues behind the match, so inserted text is never searched again.
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

std::vector<std::string> normalizeTokens(std::string_view s) {
  std::vector<std::string> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which therefore separates tokens like
    // punctuation does.
    bool keep = c >= 0 && isLetterOrNumber(c);
    if (keep) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      pushToken(out, s.substr(start, at - start));
      start = -1;
    }
  }
  // A token that reaches the end of the text has no separator to close it.
  if (start >= 0) pushToken(out, s.substr(start));
  return out;
}

// Repeats count on the search side, so the order of arguments matters: "map map" against "map"
// gives recall 2, precision 1 and a score of about 1.33, but the reverse gives about 0.67.
double fuzzyRatioTokens(const std::vector<std::string>& search, const std::vector<std::string>& result) {
  if (search.empty() || result.empty()) return 0;
  size_t matches = 0;
  for (const auto& t : search) {
    if (std::find(result.begin(), result.end(), t) != result.end()) ++matches;
  }
  double recall = static_cast<double>(matches) / static_cast<double>(result.size());
  double precision = static_cast<double>(matches) / static_cast<double>(search.size());
  // No shared token makes both figures 0, and the formula would divide by zero.
  if (recall + precision == 0) return 0;
  return 2 * recall * precision / (recall + precision);
}

double getFuzzyMatchRatio(std::string_view searchTitle, std::string_view resultTitle) {
  return fuzzyRatioTokens(normalizeTokens(searchTitle), normalizeTokens(resultTitle));
}

// Any character that is not a capital allows a split before the next capital, digits included:
// "Map2Pins" becomes "Map2 Pins".
std::string splitCamelCase(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // The byte before is judged as a Latin-1 character, as the original rule does.
    if (at > 0 && c >= 0 && u_isupper(c) && !u_isupper(static_cast<UChar32>(p[at - 1]))) out.push_back(' ');
    out.append(s.substr(at, i - at));
  }
  return out;
}

// The title always comes first; the others are added only if at least 4 bytes remain. "Pins-1.2"
// with version "1.2" yields "Pins-1.2" and "Pins", as cleaning alone changes nothing there.
std::vector<std::string> cleanAndGenerateQueries(std::string_view title, std::string_view version) {
  std::vector<std::string> queries{std::string(title)};
  std::string clean(title);
  for (std::string_view r : {"[", "]", "(", ")", "by ", " for ", " - "}) replaceAll(clean, r, " ");
  std::string cleanTitle(trimSpace(clean));
  if (cleanTitle != title && cleanTitle.size() > 3) queries.push_back(cleanTitle);
  if (!version.empty() && title.find(version) != std::string_view::npos) {
    std::string without(title);
    replaceAll(without, version, "");
    std::string_view v = without;
    auto cut = [](char c) { return c == ' ' || c == '-' || c == '_'; };
    while (!v.empty() && cut(v.front())) v.remove_prefix(1);
    while (!v.empty() && cut(v.back())) v.remove_suffix(1);
    v = trimSpace(v);
    if (v.size() >= 4) queries.emplace_back(v);
  }
  return queries;
}

}  // namespace velkor::manager
