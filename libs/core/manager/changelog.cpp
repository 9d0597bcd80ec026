/*
 * Cuts change-log text into sections at its version lines and picks the sections that lie between
 * two versions. SplitChangelog puts each line to VersionHeading and adds the lines that are no
 * heading to the section opened last; ChangesBetween then filters that result by number. Headings
 * are recognised on text freed of tags, while bodies keep their mark-up until PlainChangelogText
 * turns them into plain text.
 */
#include "manager/changelog.h"

#include <re2/re2.h>

#include <cstdint>

namespace velkor::manager {

namespace {

const RE2& tagRe() {
  // Digits are not in the name class, so "[b]", "[/b]", "[*]" and "[url=x]" match but "[1.2]"
  // stays in the text.
  static const RE2 re(R"((?i)\[/?[a-z*]+(?:=[^\]]*)?\])");
  return re;
}

const RE2& headingRe() {
  // Group one is the version, group two whatever follows it. "2.0 r43" is taken whole, while "3
  // new options" gives "3" and "new options", so the caller still has to judge both groups.
  static const RE2 re(
      R"((?i)^(?:version\s*|ver\.?\s*|v\.?\s*)?(\d+(?:\.\d+)*(?:[a-z]\b|\s?r\d+|[-.](?:alpha|beta|rc|pre|hotfix)\.?\d*)?)\s*(.*)$)");
  return re;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string withoutTags(std::string_view s) {
  std::string out(s);
  RE2::GlobalReplace(&out, tagRe(), "");
  return out;
}

// The heading text: tags gone, then "#", "=" and spaces trimmed in front and
// "#", "=", ":" and spaces at the end.
std::string headingText(std::string_view line) {
  std::string t = trim(withoutTags(trim(line)));
  size_t b = 0, e = t.size();
  while (b < e && (t[b] == '#' || t[b] == '=' || isSpace(t[b]))) ++b;
  while (e > b && (t[e - 1] == '#' || t[e - 1] == '=' || t[e - 1] == ':' || isSpace(t[e - 1]))) --e;
  return t.substr(b, e - b);
}

// Blank lines at the start (through the last line break of the leading
// white space) and at the end (from the first line break of the trailing
// white space) go.
std::string trimBody(const std::string& body) {
  size_t start = 0;
  {
    size_t i = 0, lastBreak = std::string::npos;
    while (i < body.size() && isSpace(body[i])) {
      if (body[i] == '\n') lastBreak = i;
      ++i;
    }
    if (lastBreak != std::string::npos) start = lastBreak + 1;
  }
  std::string rest = body.substr(start);
  size_t end = rest.size();
  // Looks for the first line break with nothing but white space after it. "a \n \n" ends at that
  // break and leaves "a ": spaces in front of the break stay.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '\n') continue;
    size_t j = i;
    while (j < rest.size() && isSpace(rest[j])) ++j;
    if (j == rest.size()) {
      end = i;
      break;
    }
  }
  return rest.substr(0, end);
}

// Letters and punctuation only separate the runs of digits: "2.0 r43" gives 2, 0, 43, and
// "1.2-beta" gives 1, 2 and so equals "1.2". A text without digits gives an empty list.
std::vector<int64_t> numbers(std::string_view v) {
  std::vector<int64_t> out;
  int64_t cur = 0;
  bool in = false;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      // Once another digit could overflow, the rest of the run is dropped and the value stays as
      // it is.
      cur = cur > (INT64_MAX - 9) / 10 ? cur : cur * 10 + (c - '0');
      in = true;
    } else if (in) {
      out.push_back(cur);
      cur = 0;
      in = false;
    }
  }
  if (in) out.push_back(cur);
  return out;
}

// -1, 0 or 1 by the numbers in the texts, a missing position counting as 0.
int compareNumbers(std::string_view a, std::string_view b) {
  auto x = numbers(a), y = numbers(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    int64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> VersionHeading(std::string_view line) {
  const std::string raw = trim(line);
  // List items and bullet lines are entries, not headings.
  if (raw.starts_with("[*]")) return std::nullopt;
  if (!raw.empty() && (raw[0] == '-' || raw[0] == '*' || raw[0] == '+')) return std::nullopt;
  if (raw.starts_with("\u2022")) return std::nullopt;
  // The bullet tests have to come first: tag removal would turn "[*]1.2" into "1.2", which passes
  // as a heading.
  const std::string text = headingText(raw);
  // The limit counts bytes, measured after tags and edge marks are gone.
  if (text.empty() || text.size() > 80) return std::nullopt;
  std::string version, rest;
  if (!RE2::FullMatch(text, headingRe(), &version, &rest)) return std::nullopt;
  rest = trim(rest);
  // After a match the text starts with a digit or with one of the accepted prefixes, which all
  // begin with "v", so one letter settles it.
  const bool prefixed = !text.empty() && (text[0] == 'v' || text[0] == 'V');
  bool hasR = false;
  for (size_t i = 0; i + 1 < version.size(); ++i) {
    if ((version[i] == 'r' || version[i] == 'R') && version[i + 1] >= '0' && version[i + 1] <= '9') hasR = true;
  }
  // A bare number ("3 new options") is only a heading with a dot or a prefix.
  if (version.find('.') == std::string::npos && !hasR && !prefixed) return std::nullopt;
  // After the version only a note may follow: "(date)", "- date", ": ...", "[...]".
  if (!rest.empty()) {
    static const std::vector<std::string_view> starts = {"(", "-", "\u2013", "\u2014", ":", "/", "[", "|"};
    bool note = false;
    for (auto s : starts) note = note || rest.starts_with(s);
    if (!note) return std::nullopt;
  }
  return version;
}

std::vector<ChangelogSection> SplitChangelog(std::string_view text) {
  std::vector<ChangelogSection> sections;
  if (trim(text).empty()) return sections;
  ChangelogSection current{"Overview", "", ""};
  // While the body is empty no line break is added, so empty lines directly below a heading
  // vanish; later ones are kept.
  bool bodyEmpty = true;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto version = VersionHeading(line)) {
      // A version section is stored even with an empty body, the overview only if it has visible
      // text.
      if (!current.Version.empty() || !trim(current.Body).empty()) sections.push_back(current);
      current = ChangelogSection{headingText(line), *version, ""};
      bodyEmpty = true;
    } else {
      if (!bodyEmpty) current.Body += '\n';
      current.Body += line;
      bodyEmpty = current.Body.empty();
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The last section has no heading after it to store it.
  if (!current.Version.empty() || !trim(current.Body).empty()) sections.push_back(current);
  for (auto& s : sections) s.Body = trimBody(s.Body);
  return sections;
}

std::vector<ChangelogSection> ChangesBetween(std::string_view text, std::string_view installed,
                                             std::string_view latest) {
  std::vector<ChangelogSection> out;
  for (auto& s : SplitChangelog(text)) {
    if (s.Version.empty()) continue;
    // With 1.2 installed and 1.4 as the latest, 1.3 and 1.4 pass and 1.2.0 does not. An empty
    // `installed` counts as 0.
    if (compareNumbers(s.Version, installed) > 0 && compareNumbers(s.Version, latest) <= 0) out.push_back(std::move(s));
  }
  return out;
}

std::string PlainChangelogText(std::string_view body) {
  std::string t(body);
  static const RE2 item(R"((?i)\[\*\]\s*)");
  // Has to run before the tags are dropped, because the tag pattern matches "[*]" too and would
  // take the list marks away.
  RE2::GlobalReplace(&t, item, "- ");
  t = withoutTags(t);
  return trimBody(t);
}

}  // namespace velkor::manager
