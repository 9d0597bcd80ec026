#include "profile/parser.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fs.h"

namespace velkor::profile {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kEnablePrefix = "SET AddonEnabled.";
constexpr std::string_view kDefaultSetPrefix = "SET AddonEnabled.2.1 ";
constexpr std::string_view kDefaultSection = "#Default";

// One line of the file: its text without the line end, and the line end as it
// stood ("\r\n", "\n", or for the last line "" or a lone "\r").
struct Line {
  std::string text;
  std::string eol;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t p = s.find(sep);
    if (p == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, p));
    s.remove_prefix(p + 1);
  }
}

Result<std::vector<Line>> splitLines(std::string_view data, const stdfs::path& path) {
  std::vector<Line> lines;
  size_t number = 0;
  while (!data.empty()) {
    ++number;
    size_t nl = data.find('\n');
    // A line and its "\n" must fit in 64 KiB; a last line without one may use it all.
    size_t len = nl == std::string_view::npos ? data.size() : nl + 1;
    if (len > kMaxSettingsLine) {
      return fail(errorf(ErrorKind::Parse, "read {}: line {} longer than 64 KiB", path.string(), number));
    }
    std::string_view body = data.substr(0, nl == std::string_view::npos ? data.size() : nl);
    const bool cr = body.ends_with('\r');
    if (cr) body.remove_suffix(1);
    const bool lf = nl != std::string_view::npos;
    Line line{std::string(body), cr ? (lf ? "\r\n" : "\r") : (lf ? "\n" : "")};
    lines.push_back(std::move(line));
    data.remove_prefix(len);
  }
  return lines;
}

// ---- What a line is --------------------------------------------------------

enum class Kind {
  Blank,
  Enable,   // SET AddonEnabled.<...> "Folder" "1"
  Section,  // #Default or #<Megaserver>-<Character>
  Header,   // any other "#" line: #Version 101044, #AddOnsEnabled 1, ...
  Entry,    // <Folder> <0|1>
  Other,
};

bool isEnableLine(std::string_view trimmed) {
  return trimmed.size() > kEnablePrefix.size() - 1 && trimmed.starts_with(kEnablePrefix);
}

// "#<word> <integer>", the shape of every file-wide header line the game writes.
bool isHeaderShape(std::string_view t) {
  t.remove_prefix(1);
  size_t sp = t.find(' ');
  if (sp == 0 || sp == std::string_view::npos) return false;
  for (char c : t.substr(0, sp)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  std::string_view num = t.substr(sp + 1);
  if (num.starts_with('-')) num.remove_prefix(1);
  if (num.empty()) return false;
  for (char c : num) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A section line: the folder name (split at the last blank, so names may hold
// blanks and apostrophes) and its value.
struct Entry {
  std::string_view name;
  bool on;
};

std::optional<Entry> parseEntry(std::string_view trimmed) {
  size_t blank = trimmed.find_last_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view value = trimmed.substr(blank + 1);
  if (value != "0" && value != "1") return std::nullopt;
  std::string_view name = trim(trimmed.substr(0, blank));
  if (name.empty()) return std::nullopt;
  return Entry{name, value == "1"};
}

Kind classify(std::string_view trimmed) {
  if (trimmed.empty()) return Kind::Blank;
  if (isEnableLine(trimmed)) return Kind::Enable;
  if (trimmed.front() == '#') {
    if (trimmed == kDefaultSection) return Kind::Section;
    // Character sections are "#<Megaserver>-<Character name>"; the name may hold
    // blanks, so only the dash and the header shape tell them apart.
    if (!isHeaderShape(trimmed) && trimmed.find('-') != std::string_view::npos) return Kind::Section;
    return Kind::Header;
  }
  if (parseEntry(trimmed)) return Kind::Entry;
  return Kind::Other;
}

// ---- The file as sections --------------------------------------------------

struct Section {
  bool isDefault = false;
  size_t lastLine = 0;  // last non-blank line of the section (its header when empty)
  bool listsFolder = false;
};

struct Layout {
  std::vector<Kind> kinds;
  std::vector<Section> sections;  // in file order; entry lines before any header form a nameless one
  std::vector<int> sectionOf;     // section index of each line, -1 outside sections
  bool hasEnableLines = false;
  bool hasOtherLines = false;
};

Layout layoutOf(const std::vector<Line>& lines) {
  Layout l;
  l.kinds.reserve(lines.size());
  l.sectionOf.reserve(lines.size());
  int current = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i].text);
    Kind k = classify(t);
    if (k == Kind::Section) {
      l.sections.push_back(Section{t == kDefaultSection, i, false});
      current = static_cast<int>(l.sections.size()) - 1;
    } else if (k == Kind::Entry && current < 0) {
      l.sections.push_back(Section{false, i, false});
      current = 0;
    }
    if (k == Kind::Enable) l.hasEnableLines = true;
    if (k == Kind::Other) l.hasOtherLines = true;
    if (current >= 0 && k != Kind::Blank) l.sections[static_cast<size_t>(current)].lastLine = i;
    l.kinds.push_back(k);
    l.sectionOf.push_back(current);
  }
  return l;
}

// Not an AddOnSettings file at all: text, but neither addon lines nor sections
// nor header lines only (the game's UserSettings.txt, say).
bool isForeign(const Layout& l) { return !l.hasEnableLines && l.sections.empty() && l.hasOtherLines; }

// "\r\n" when the file uses it anywhere, else "\n".
std::string_view lineEndOf(std::string_view data) { return data.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// ---- The two ways of writing -----------------------------------------------

// SET form: every enable line naming the folder gets the value (only the text
// between its third and fourth double quote changes); without one, a line with
// the last prefix is appended. Lines are written with one line end each.
std::string rewriteSetForm(const std::vector<Line>& lines, const Layout& layout, std::string_view data,
                           const std::string& folder, bool on) {
  const std::string_view value = on ? "1" : "0";
  std::string lastPrefix(kDefaultSetPrefix);
  bool found = false;
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string text = lines[i].text;
    if (layout.kinds[i] == Kind::Enable) {
      std::string_view t = trim(text);
      if (size_t q = t.find('"'); q != std::string_view::npos) lastPrefix = std::string(t.substr(0, q));
      auto pieces = splitAll(text, '"');
      if (pieces.size() >= 4 && pieces[1] == folder) {
        std::string joined;
        for (size_t p = 0; p < pieces.size(); ++p) {
          if (p > 0) joined += '"';
          joined += p == 3 ? value : pieces[p];
        }
        text = std::move(joined);
        found = true;
      }
    }
    out.push_back(std::move(text));
  }
  if (!found) out.push_back(fmt::format("{}\"{}\" \"{}\"", lastPrefix, folder, value));
  const std::string_view eol = lineEndOf(data);
  std::string result;
  result.reserve(data.size() + folder.size() + 32);
  for (const auto& l : out) {
    result += l;
    result += eol;
  }
  return result;
}

// Section form: the value changes in place in every section that lists the
// folder; switching off adds "<folder> 0" to each section that does not. All
// other bytes, line ends included, stay as they were.
std::string rewriteSectionForm(std::vector<Line> lines, Layout& layout, std::string_view data,
                               const std::string& folder, bool on) {
  const char value = on ? '1' : '0';
  for (size_t i = 0; i < lines.size(); ++i) {
    if (layout.kinds[i] != Kind::Entry) continue;
    auto e = parseEntry(trim(lines[i].text));
    if (e->name != folder) continue;  // classify() made sure it parses
    std::string& text = lines[i].text;
    size_t last = text.size();
    while (last > 0 && isSpace(text[last - 1])) --last;
    text[last - 1] = value;
    layout.sections[static_cast<size_t>(layout.sectionOf[i])].listsFolder = true;
  }

  // Lines to add after a given line (in line order).
  std::vector<std::pair<size_t, std::vector<std::string>>> additions;
  if (!on) {
    const std::string entry = folder + " 0";
    if (layout.sections.empty()) {
      // No section at all (empty, or header lines only): add a "#Default" one at the end.
      std::vector<std::string> added{std::string(kDefaultSection), entry};
      if (lines.empty()) {
        std::string out;
        for (const auto& a : added) out += a + "\n";
        return out;
      }
      additions.push_back({lines.size() - 1, std::move(added)});
    } else {
      for (const auto& s : layout.sections) {
        if (!s.listsFolder) additions.push_back({s.lastLine, {entry}});
      }
    }
  }

  const std::string_view eol = lineEndOf(data);
  std::string out;
  out.reserve(data.size() + (folder.size() + 4) * (layout.sections.size() + 1) + 16);
  size_t next = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].text;
    if (next >= additions.size() || additions[next].first != i) {
      out += lines[i].eol;
      continue;
    }
    // A line that has a "\n" keeps its end. The last line of a file that ends
    // without one gets the file's line end, and the last added line takes
    // over the missing one, so the file still ends as it did.
    const auto& added = additions[next++].second;
    const bool terminated = lines[i].eol.ends_with('\n');
    out += terminated ? std::string_view(lines[i].eol) : eol;
    for (size_t a = 0; a < added.size(); ++a) {
      out += added[a];
      out += (a + 1 < added.size() || terminated) ? eol : std::string_view(lines[i].eol);
    }
  }
  return out;
}

// ---- The per-file locks ----------------------------------------------------

// The path as the lock registry and the writer see it: absolute, with ".."
// and symbolic links resolved, so a link to the settings file is followed
// (its target is replaced, the link stays).
stdfs::path resolvedPath(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  stdfs::path canon = stdfs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  return canon;
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockSettingsFile(const stdfs::path& path) {
  // One mutex per settings file for the life of the process. The registry only
  // grows; it holds one small entry per file ever switched, a handful per run.
  static std::mutex registryMutex;
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  std::recursive_mutex* m = nullptr;
  {
    std::lock_guard guard(registryMutex);
    auto& slot = registry[resolvedPath(path).string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::recursive_mutex>(*m);
}

Result<std::map<std::string, bool>> ParseAddOnSettings(const stdfs::path& path) {
  auto data = fs::readFile(path);
  if (!data) {
    if (data.error().is(ErrorKind::NotFound)) return std::map<std::string, bool>{};
    return fail(data.error());
  }
  auto lines = splitLines(*data, path);
  if (!lines) return fail(lines.error());

  std::map<std::string, bool> defaults;  // what #Default says
  std::map<std::string, bool> others;    // true when any other section says 1
  std::map<std::string, bool> setLines;  // what the last SET line says
  bool inDefault = false;
  for (const auto& line : *lines) {
    std::string_view t = trim(line.text);
    switch (classify(t)) {
      case Kind::Section:
        inDefault = t == kDefaultSection;
        break;
      case Kind::Entry: {
        auto e = parseEntry(t);
        if (inDefault) {
          defaults[std::string(e->name)] = e->on;
        } else {
          others[std::string(e->name)] |= e->on;
        }
        break;
      }
      case Kind::Enable: {
        auto pieces = splitAll(t, '"');
        if (pieces.size() >= 4) setLines[std::string(pieces[1])] = pieces[3] == "1";
        break;
      }
      default:
        break;
    }
  }
  std::map<std::string, bool> result = std::move(others);
  for (auto& [name, on] : defaults) result[name] = on;
  for (auto& [name, on] : setLines) result[name] = on;
  return result;
}

Result<void> SetAddonEnabledInSettings(const stdfs::path& path, const std::string& folderName, bool enabled) {
  // A line break in the name would write lines of its own into the file.
  if (folderName.empty() || folderName.find_first_of("\r\n") != std::string::npos) {
    return fail(errorf(ErrorKind::InvalidArgument, "invalid addon folder name \"{}\"", folderName));
  }
  auto lock = LockSettingsFile(path);

  std::string data;
  if (auto r = fs::readFile(path); r) {
    data = std::move(*r);
  } else if (!r.error().is(ErrorKind::NotFound)) {
    return fail(r.error());
  }
  auto lines = splitLines(data, path);
  if (!lines) return fail(lines.error());
  Layout layout = layoutOf(*lines);

  std::string updated;
  if (layout.hasEnableLines) {
    updated = rewriteSetForm(*lines, layout, data, folderName, enabled);
  } else if (isForeign(layout)) {
    return fail(errorf(ErrorKind::InvalidArgument,
                       "{} is not an AddOnSettings file: it holds no addon lines or sections", path.string()));
  } else {
    // "<name> <0|1>" lines are read trimmed, and "#" lines are headers or sections.
    if (trim(folderName) != folderName || folderName.front() == '#') {
      return fail(errorf(ErrorKind::InvalidArgument, "invalid addon folder name \"{}\"", folderName));
    }
    updated = rewriteSectionForm(std::move(*lines), layout, data, folderName, enabled);
  }
  if (updated == data) return {};  // nothing to change (also: nothing to create)
  // Through a symbolic link the link's target is replaced and the link stays.
  return fs::writeFileAtomic(resolvedPath(path), updated);
}

}  // namespace velkor::profile
