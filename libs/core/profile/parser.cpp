#include "profile/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/text.h"

namespace velkor::profile {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kEnablePrefix = "SET AddonEnabled.";
constexpr std::string_view kDefaultSetPrefix = "SET AddonEnabled.2.1 ";
constexpr std::string_view kDefaultSection = "#Default";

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

// Calls each(index, text, eol) for every line of `data`: the text without its
// line end, and the line end as it stood ("\r\n", "\n", or for the last line
// "" or a lone "\r"). Both are views into `data`: a file is never copied line
// by line. A line over 64 KiB (its "\n" included) stops the walk with an error.
template <class Each>
Result<void> forEachLine(std::string_view data, const stdfs::path& path, Each each) {
  size_t index = 0;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    // A line and its "\n" must fit in 64 KiB; a last line without one may use it all.
    size_t len = nl == std::string_view::npos ? data.size() : nl + 1;
    if (len > kMaxSettingsLine) {
      return fail(errorf(ErrorKind::Parse, "read {}: line {} longer than 64 KiB", text::quoted(path), index + 1));
    }
    std::string_view body = data.substr(0, nl == std::string_view::npos ? data.size() : nl);
    const bool cr = body.ends_with('\r');
    if (cr) body.remove_suffix(1);
    const bool lf = nl != std::string_view::npos;
    each(index, body, cr ? (lf ? std::string_view("\r\n") : std::string_view("\r")) : (lf ? "\n" : ""));
    ++index;
    data.remove_prefix(len);
  }
  return {};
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
  std::string_view name;  // the header without "#"; empty for entries before any header
  size_t lastLine = 0;  // last non-blank line of the section (its header when empty)
  bool listsFolder = false;
};

// What the writers need to know of the whole file, gathered in one pass
// without keeping the lines.
struct Layout {
  std::vector<Section> sections;  // in file order; entry lines before any header form a nameless one
  size_t lineCount = 0;
  bool hasEnableLines = false;
  bool hasOtherLines = false;
};

// Follows the sections line by line: the section a line belongs to (-1
// outside sections). Entry lines before any header form a nameless section.
struct SectionTracker {
  int current = -1;
  int count = 0;
  int step(Kind k) {
    if (k == Kind::Section || (k == Kind::Entry && current < 0)) current = count++;
    return current;
  }
};

Result<Layout> layoutOf(std::string_view data, const stdfs::path& path, std::string_view folder) {
  Layout l;
  SectionTracker sections;
  auto r = forEachLine(data, path, [&](size_t i, std::string_view text, std::string_view) {
    std::string_view t = trim(text);
    Kind k = classify(t);
    const int before = sections.count;
    const int current = sections.step(k);
    if (sections.count != before) {
      l.sections.push_back(Section{k == Kind::Section && t == kDefaultSection,
                                   k == Kind::Section ? t.substr(1) : std::string_view(), i, false});
    }
    if (k == Kind::Enable) l.hasEnableLines = true;
    if (k == Kind::Other) l.hasOtherLines = true;
    if (current >= 0 && k != Kind::Blank) {
      Section& s = l.sections[static_cast<size_t>(current)];
      s.lastLine = i;
      if (k == Kind::Entry && parseEntry(t)->name == folder) s.listsFolder = true;  // classify() made sure it parses
    }
    l.lineCount = i + 1;
  });
  if (!r) return fail(r.error());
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
std::string rewriteSetForm(std::string_view data, const stdfs::path& path, const std::string& folder, bool on) {
  const std::string_view value = on ? "1" : "0";
  const std::string_view eol = lineEndOf(data);
  std::string_view lastPrefix = kDefaultSetPrefix;
  bool found = false;
  std::string result;
  result.reserve(data.size() + folder.size() + 32);
  // The layout pass has checked every line already.
  (void)forEachLine(data, path, [&](size_t, std::string_view text, std::string_view) {
    std::string_view t = trim(text);
    if (classify(t) == Kind::Enable) {
      if (size_t q = t.find('"'); q != std::string_view::npos) lastPrefix = t.substr(0, q);
      auto pieces = splitAll(text, '"');
      if (pieces.size() >= 4 && pieces[1] == folder) {
        for (size_t p = 0; p < pieces.size(); ++p) {
          if (p > 0) result += '"';
          result += p == 3 ? value : pieces[p];
        }
        result += eol;
        found = true;
        return;
      }
    }
    result += text;
    result += eol;
  });
  if (!found) {
    result += fmt::format("{}\"{}\" \"{}\"", lastPrefix, folder, value);
    result += eol;
  }
  return result;
}

// Section form: the value changes in place in every section that lists the
// folder; switching off adds "<folder> 0" to each section that does not. All
// other bytes, line ends included, stay as they were.
// With a character named, only that character's sections change, and one that
// does not list the folder gets the line whatever the value (it would
// otherwise follow "#Default").
std::string rewriteSectionForm(std::string_view data, const stdfs::path& path, const Layout& layout,
                               const std::string& folder, bool on, std::string_view character) {
  const char value = on ? '1' : '0';
  const bool one = !character.empty();
  // Lines to add after a given line (in line order).
  std::vector<std::pair<size_t, std::vector<std::string>>> additions;
  if (one) {
    const std::string entry = folder + (on ? " 1" : " 0");
    for (const auto& s : layout.sections) {
      if (!s.isDefault && s.name == character && !s.listsFolder) additions.push_back({s.lastLine, {entry}});
    }
  } else if (!on) {
    const std::string entry = folder + " 0";
    if (layout.sections.empty()) {
      // No section at all (empty, or header lines only): add a "#Default" one at the end.
      std::vector<std::string> added{std::string(kDefaultSection), entry};
      if (layout.lineCount == 0) {
        std::string out;
        for (const auto& a : added) out += a + "\n";
        return out;
      }
      additions.push_back({layout.lineCount - 1, std::move(added)});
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
  SectionTracker sections;
  (void)forEachLine(data, path, [&](size_t i, std::string_view text, std::string_view lineEol) {
    std::string_view t = trim(text);
    const Kind kind = classify(t);
    const int current = sections.step(kind);
    const bool mine = !one || (current >= 0 && !layout.sections[static_cast<size_t>(current)].isDefault &&
                               layout.sections[static_cast<size_t>(current)].name == character);
    if (kind == Kind::Entry && mine && parseEntry(t)->name == folder) {
      // The value is the last non-blank character of the line.
      size_t last = text.size();
      while (last > 0 && isSpace(text[last - 1])) --last;
      out += text.substr(0, last - 1);
      out += value;
      out += text.substr(last);
    } else {
      out += text;
    }
    if (next >= additions.size() || additions[next].first != i) {
      out += lineEol;
      return;
    }
    // A line that has a "\n" keeps its end. The last line of a file that ends
    // without one gets the file's line end, and the last added line takes
    // over the missing one, so the file still ends as it did.
    const auto& added = additions[next++].second;
    const bool terminated = lineEol.ends_with('\n');
    out += terminated ? lineEol : eol;
    for (size_t a = 0; a < added.size(); ++a) {
      out += added[a];
      out += (a + 1 < added.size() || terminated) ? eol : lineEol;
    }
  });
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
  auto data = fs::readFile(path, fs::kMaxAddOnSettingsFile);
  if (!data) {
    if (data.error().is(ErrorKind::NotFound)) return std::map<std::string, bool>{};
    return fail(data.error());
  }
  return ParseAddOnSettingsText(*data, path);
}

Result<std::map<std::string, bool>> ParseAddOnSettingsText(std::string_view data, const stdfs::path& path) {
  // One entry per folder name, a view into the file, with what each kind of
  // line said about it.
  enum : uint8_t { kDefault = 1, kDefaultOn = 2, kOtherOn = 4, kSet = 8, kSetOn = 16 };
  std::map<std::string_view, uint8_t> states;
  bool inDefault = false;
  auto walked = forEachLine(data, path, [&](size_t, std::string_view text, std::string_view) {
    std::string_view t = trim(text);
    switch (classify(t)) {
      case Kind::Section:
        inDefault = t == kDefaultSection;
        break;
      case Kind::Entry: {
        auto e = parseEntry(t);
        uint8_t& st = states[e->name];
        if (inDefault) {
          st = static_cast<uint8_t>((st & ~kDefaultOn) | kDefault | (e->on ? kDefaultOn : 0));
        } else if (e->on) {
          st |= kOtherOn;
        }
        break;
      }
      case Kind::Enable: {
        // The pieces between the first four double quotes.
        std::string_view rest = t;
        std::string_view pieces[4];
        size_t n = 0;
        for (; n < 4; ++n) {
          size_t q = rest.find('"');
          pieces[n] = rest.substr(0, q);
          if (q == std::string_view::npos) break;
          rest.remove_prefix(q + 1);
        }
        if (n >= 3) {
          uint8_t& st = states[pieces[1]];
          st = static_cast<uint8_t>((st & ~kSetOn) | kSet | (pieces[3] == "1" ? kSetOn : 0));
        }
        break;
      }
      default:
        break;
    }
  });
  if (!walked) return fail(walked.error());

  // A SET line wins over "#Default", which wins over the other sections.
  std::map<std::string, bool> result;
  for (const auto& [name, st] : states) {
    const bool on = (st & kSet) ? (st & kSetOn) != 0 : (st & kDefault) ? (st & kDefaultOn) != 0 : (st & kOtherOn) != 0;
    result.emplace_hint(result.end(), std::string(name), on);
  }
  return result;
}

Result<CharacterSettings> ParseCharacterSettings(const stdfs::path& path) {
  auto data = fs::readFile(path, fs::kMaxAddOnSettingsFile);
  if (!data) {
    if (data.error().is(ErrorKind::NotFound)) return CharacterSettings{};
    return fail(data.error());
  }
  return ParseCharacterSettingsText(*data, path);
}

Result<CharacterSettings> ParseCharacterSettingsText(std::string_view data, const stdfs::path& path) {
  // Pass 1: the characters in file order, "#Default"'s entries, and each
  // character's own entries (a later line wins).
  std::vector<std::string_view> characters;
  std::map<std::string_view, bool> defaults;
  std::map<std::string_view, std::map<std::string_view, bool>> own;  // character -> folder -> on
  std::set<std::string_view> folders;
  std::optional<std::string_view> section;  // current section's name; nullopt outside named ones
  bool inDefault = false;
  bool setForm = false;
  auto walked = forEachLine(data, path, [&](size_t, std::string_view text, std::string_view) {
    std::string_view t = trim(text);
    switch (classify(t)) {
      case Kind::Section:
        inDefault = t == kDefaultSection;
        section = inDefault ? std::nullopt : std::optional(t.substr(1));
        if (section && std::find(characters.begin(), characters.end(), *section) == characters.end()) {
          characters.push_back(*section);
        }
        break;
      case Kind::Entry: {
        auto e = parseEntry(t);
        folders.insert(e->name);
        if (inDefault) defaults[e->name] = e->on;
        else if (section) own[*section][e->name] = e->on;
        break;
      }
      case Kind::Enable:
        setForm = true;
        break;
      default:
        break;
    }
  });
  if (!walked) return fail(walked.error());
  CharacterSettings out;
  // SET lines decide for every character alike: such a file has no characters to choose.
  if (setForm || characters.empty()) return out;
  for (auto c : characters) out.Characters.emplace_back(c);
  for (auto folder : folders) {
    auto& states = out.Enabled[std::string(folder)];
    const auto d = defaults.find(folder);
    for (auto c : characters) {
      const auto& mine = own[c];
      const auto it = mine.find(folder);
      states[std::string(c)] = it != mine.end() ? it->second : d != defaults.end() ? d->second : true;
    }
  }
  return out;
}

Result<std::string> SwitchAddonInSettingsText(std::string_view data, const stdfs::path& path,
                                              const std::string& folderName, bool enabled,
                                              std::string_view character) {
  auto invalidName = [&] {
    return fail(errorf(ErrorKind::InvalidArgument, "invalid addon folder name \"{}\"", text::quoted(folderName)));
  };
  // A line break in the name would write lines of its own into the file.
  if (folderName.empty() || folderName.find_first_of("\r\n") != std::string::npos) return invalidName();
  auto layout = layoutOf(data, path, folderName);
  if (!layout) return fail(layout.error());
  if (!character.empty()) {
    const bool known = std::any_of(layout->sections.begin(), layout->sections.end(),
                                   [&](const Section& s) { return !s.isDefault && s.name == character; });
    if (layout->hasEnableLines || !known) {
      return fail(errorf(ErrorKind::NotFound, "{} has no section for character \"{}\"", text::quoted(path), character));
    }
  }
  if (layout->hasEnableLines) {
    // The name sits between two double quotes.
    if (folderName.find('"') != std::string::npos) return invalidName();
    return rewriteSetForm(data, path, folderName, enabled);
  }
  if (isForeign(*layout)) {
    return fail(errorf(ErrorKind::InvalidArgument,
                       "{} is not an AddOnSettings file: it holds no addon lines or sections", text::quoted(path)));
  }
  // "<name> <0|1>" lines are read trimmed, and "#" lines are headers or
  // sections: the line written for the folder must read back as its own.
  const std::string entry = folderName + " 0";
  if (trim(folderName) != folderName || classify(entry) != Kind::Entry || parseEntry(entry)->name != folderName) {
    return invalidName();
  }
  return rewriteSectionForm(data, path, *layout, folderName, enabled, character);
}

Result<void> SetAddonEnabledInSettings(const stdfs::path& path, const std::string& folderName, bool enabled,
                                       std::string_view character) {
  if (folderName.empty() || folderName.find_first_of("\r\n") != std::string::npos) {
    return fail(errorf(ErrorKind::InvalidArgument, "invalid addon folder name \"{}\"", text::quoted(folderName)));
  }
  auto lock = LockSettingsFile(path);
  std::string data;
  if (auto r = fs::readFile(path, fs::kMaxAddOnSettingsFile); r) {
    data = std::move(*r);
  } else if (!r.error().is(ErrorKind::NotFound)) {
    return fail(r.error());
  }
  auto updated = SwitchAddonInSettingsText(data, path, folderName, enabled, character);
  if (!updated) return fail(updated.error());
  if (*updated == data) return {};  // nothing to change (also: nothing to create)
  // Through a symbolic link the link's target is replaced and the link stays.
  return fs::writeFileAtomic(resolvedPath(path), *updated);
}

}  // namespace velkor::profile
