/*
 * Decides whether one addon version text is newer than another. IsNewerVersion cleans both texts,
 * pads them to three parts and compares them as semantic versions; when either has more than three
 * dot-separated parts or does not parse, it compares the numbers found in both texts instead. The
 * splitting and parsing helpers return views into the caller's text, so that text must outlive
 * their results. No state is shared between calls.
 */
#include "provider/esoui/version.h"

#include <limits>
#include <optional>

#include "base/unicode.h"

namespace velkor::esoui {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string_view trim(std::string_view s) { return unicode::trimSpace(s); }

// Yields at least one piece: an empty text gives one empty piece, and "1..2" gives "1", "" and
// "2". The validators rely on those empty pieces to reject doubled or trailing dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// "0" or digits without a leading zero.
bool isNumericIdentifier(std::string_view s) { return allDigits(s) && (s.size() == 1 || s[0] != '0'); }

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones without
// leading zeros when `strictNumeric` (pre-release, not build metadata).
bool validIdentifiers(std::string_view s, bool strictNumeric) {
  for (auto id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!isIdentChar(c)) return false;
    }
    if (strictNumeric && allDigits(id) && !isNumericIdentifier(id)) return false;
  }
  return true;
}

struct Semver {
  std::string_view major, minor, patch;
  std::string_view pre;  // empty: a release
};

std::optional<Semver> parseSemver(std::string_view v) {
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  std::string_view build;
  // Build metadata is cut off before the search for "-" because it may hold hyphens itself:
  // "v1.0.0+a-b" has no pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) {
    build = v.substr(plus + 1);
    v = v.substr(0, plus);
    if (!validIdentifiers(build, false)) return std::nullopt;
  }
  std::string_view pre;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    v = v.substr(0, dash);
    // A bare trailing "-" fails here, since an empty text splits into one empty identifier; so an
    // empty `pre` in the result can only mean a release.
    if (!validIdentifiers(pre, true)) return std::nullopt;
  }
  auto core = split(v, '.');
  if (core.size() != 3) return std::nullopt;
  for (auto p : core) {
    if (!isNumericIdentifier(p)) return std::nullopt;
  }
  return Semver{core[0], core[1], core[2], pre};
}

// Compares two digit strings without leading zeros by value.
int compareDigits(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number, so "10" beats "9" on length
  // alone; equal lengths order the same as text. Nothing is converted, so no part can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparePre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;  // a release ranks above any pre-release
  }
  auto pa = split(a, '.');
  auto pb = split(b, '.');
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = allDigits(pa[i]);
    bool nb = allDigits(pb[i]);
    int c;
    if (na && nb) {
      c = compareDigits(pa[i], pb[i]);
    } else if (na != nb) {
      c = na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      int r = pa[i].compare(pb[i]);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  // All shared identifiers were equal, so the longer list ranks higher: "alpha" is below
  // "alpha.1".
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

std::string cleanVersionString(std::string_view v) {
  v = trim(v);
  if (v.starts_with("Version: ")) v.remove_prefix(9);
  if (v.starts_with("version: ")) v.remove_prefix(9);
  v = trim(v);
  if (v.starts_with("v")) v.remove_prefix(1);
  if (v.starts_with("V")) v.remove_prefix(1);
  while (v.ends_with(".0")) v.remove_suffix(2);
  return std::string(v);
}

std::string normalizeVersion(std::string_view v) {
  std::string_view t = trim(v);
  std::string s;
  s.reserve(t.size() + 1);
  if (t.empty() || t[0] != 'v') s.push_back('v');
  s.append(t.data(), t.size());
  // The parts are views into `s`, so `s` must not change from here on.
  auto parts = split(s, '.');
  while (parts.size() < 3) parts.push_back("0");
  std::string out;
  // Parts beyond the third are dropped, which is why IsNewerVersion checks the part count before
  // calling this.
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

std::vector<int64_t> getNumericParts(std::string_view v) {
  std::vector<int64_t> out;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  bool inRun = false;
  int64_t cur = 0;
  // Only ASCII digits count; bytes of multi-byte UTF-8 characters are never
  // digits, so a byte scan ends runs exactly where a character scan would.
  for (char c : v) {
    if (isDigit(c)) {
      int d = c - '0';
      cur = cur > (kMax - d) / 10 ? kMax : cur * 10 + d;  // saturate instead of overflowing
      inRun = true;
    } else if (inRun) {
      out.push_back(cur);
      cur = 0;
      inRun = false;
    }
  }
  if (inRun) out.push_back(cur);
  return out;
}

int compareNumericParts(std::string_view a, std::string_view b) {
  auto pa = getNumericParts(a);
  auto pb = getNumericParts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isValidSemver(std::string_view v) { return parseSemver(v).has_value(); }

int compareSemver(std::string_view a, std::string_view b) {
  auto sa = parseSemver(a);
  auto sb = parseSemver(b);
  // 0 here means not comparable as well as equal, so callers need isValidSemver first to tell the
  // two apart.
  if (!sa || !sb) return 0;
  if (int c = compareDigits(sa->major, sb->major); c != 0) return c;
  if (int c = compareDigits(sa->minor, sb->minor); c != 0) return c;
  if (int c = compareDigits(sa->patch, sb->patch); c != 0) return c;
  return comparePre(sa->pre, sb->pre);
}

bool IsNewerVersion(std::string_view remote, std::string_view installed) {
  std::string r = cleanVersionString(remote);
  std::string i = cleanVersionString(installed);
  if (r == i) return false;
  if (split(r, '.').size() <= 3 && split(i, '.').size() <= 3) {
    std::string nr = normalizeVersion(r);
    std::string ni = normalizeVersion(i);
    // For example "2.10" against "2.9.0" becomes v2.10.0 against v2.9.0, and the minor parts 10
    // and 9 make it newer. "r35" becomes "vr35.0.0", which does not parse, and falls through to
    // the number lists.
    if (isValidSemver(nr) && isValidSemver(ni)) return compareSemver(nr, ni) > 0;
  }
  return compareNumericParts(r, i) == 1;
}

}  // namespace velkor::esoui
