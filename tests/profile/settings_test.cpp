// Reading and switching addons in AddOnSettings.txt: the game's section form
// (checked against real files the game wrote), the SET line form, line ends,
// the 64 KiB line limit, concurrent switches and failed writes.
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "profile/parser.h"
#include "support/host.h"
#include "support/test_support.h"

namespace velkor::profile {
namespace {

namespace stdfs = std::filesystem;
using States = std::map<std::string, bool>;
using velkor::testing::readFile;
using velkor::testing::TempDir;
using velkor::testing::writeFile;

// ---- A plain reading of the game's form, written independently of the parser.

struct SampleSection {
  // Set only for a line that is exactly "#Default". expectedStates lets the values of such a
  // section win over those of the characters.
  bool isDefault = false;
  size_t lastLine = 0;                        // index of the section's last line
  // A vector, because one section may name the same folder twice, and both lines then have to be
  // checked and changed.
  std::map<std::string, std::vector<size_t>> lines;  // folder -> line indexes
};

// The sections hold indexes into lines, not copies, so lines must keep its order and length while
// the sections are in use. A test that wants a changed file copies lines first.
struct Sample {
  std::vector<std::string> lines;  // split at "\n"; the samples end with one, so the last piece is ""
  std::vector<SampleSection> sections;
};

// Splits the text first and then walks the pieces with their index. A header opens a section, and
// each later addon line is filed under the section opened last. Expected results come from here,
// so the reader shares no code with ParseAddOnSettings: a mistake in the parser cannot hide by
// being on both sides of a comparison.
Sample readSample(const std::string& text) {
  Sample s;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    s.lines.push_back(text.substr(start, nl - start));
  }
  // The piece after the last "\n" is kept even when it is empty: "a\nb\n" gives "a", "b", "". That
  // is what lets join give back the same bytes, with or without a final line end.
  s.lines.push_back(text.substr(start));
  for (size_t i = 0; i < s.lines.size(); ++i) {
    const std::string& l = s.lines[i];
    if (l.empty()) continue;
    if (l[0] == '#') {
      // Other "#" lines, such as "#Version 101044", open no section. The compare with "#Default"
      // is exact, so the reader expects LF line ends: a trailing "\r" would keep the header from
      // matching.
      if (l == "#Default" || l.find("Megaserver-") != std::string::npos) {
        // lastLine starts at the header's own index, so for a section without addons an added line
        // belongs directly below the header.
        s.sections.push_back({l == "#Default", i, {}});
      }
      continue;
    }
    // Split at the last blank, since names may hold blanks themselves: "My Addon 0" is the folder
    // "My Addon" with the value 0.
    size_t blank = l.rfind(' ');
    EXPECT_NE(blank, std::string::npos) << l;
    EXPECT_FALSE(s.sections.empty()) << l;
    s.sections.back().lines[l.substr(0, blank)].push_back(i);
    // Moves on addon lines only. Blank lines behind a section therefore do not count, and an added
    // line is expected before them.
    s.sections.back().lastLine = i;
  }
  return s;
}

// The value is the last character of the line. Pass only indexes taken from SampleSection::lines;
// the empty pieces in Sample::lines have no last character.
char valueAt(const Sample& s, size_t line) { return s.lines[line].back(); }

// Gathers #Default and the character sections apart, then lays the defaults on top. Example: "A 0"
// under one character and "A 1" under another make A on, but "A 0" under #Default turns it off
// whatever the characters say.
States expectedStates(const Sample& s) {
  States defaults, anyOn;
  for (const auto& sec : s.sections) {
    for (const auto& [name, idx] : sec.lines) {
      for (size_t i : idx) {
        bool on = valueAt(s, i) == '1';
        if (sec.isDefault) {
          defaults[name] = on;
        } else {
          // operator[] starts a new name at false, so the first character's value is taken as it
          // is and any later 1 keeps the addon on.
          anyOn[name] = anyOn[name] || on;
        }
      }
    }
  }
  // Has to come after the loop: a #Default entry must replace what the characters gave, wherever
  // its section stands in the file.
  for (const auto& [name, on] : defaults) anyOn[name] = on;
  return anyOn;
}

// The inverse of the split in readSample. "\n" goes between the pieces and not after the last, so
// {"a", "b", ""} becomes "a\nb\n" again.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<stdfs::path> addOnSettingsSamples(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() == "AddOnSettings.txt") out.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting gives the same order of samples on each run.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Real files ---------------------------------------------------------------

TEST(AddOnSettingsSamples, ParseGivesTheStatesTheLinesSay) {
  VELKOR_FIXTURE_OR_SKIP(dir, "addonsettings");
  auto samples = addOnSettingsSamples(dir);
  // With no samples the loop below would run zero times and the test would pass without having
  // checked a file.
  ASSERT_FALSE(samples.empty());
  for (const auto& path : samples) {
    SCOPED_TRACE(path.string());
    auto got = ParseAddOnSettings(path);
    // Must stand before *got: ASSERT leaves the test on an error, so the result is only
    // dereferenced when there is one.
    ASSERT_OK(got);
    // Compares the whole maps, so a name too many or too few fails as well as a wrong state.
    EXPECT_EQ(*got, expectedStates(readSample(readFile(path))));
  }
}

TEST(AddOnSettingsSamples, NamesWithBlanksAndApostrophesSurvive) {
  VELKOR_FIXTURE_OR_SKIP(path, "addonsettings/dannystewart-eso-2022/AddOnSettings.txt");
  auto got = ParseAddOnSettings(path);
  ASSERT_OK(got);
  // ASSERT rather than EXPECT, because at() on the next line throws when the key is missing.
  ASSERT_TRUE(got->contains("Ravalox'QuestTracker"));
  EXPECT_FALSE(got->at("Ravalox'QuestTracker"));
  // Character sections are no addons.
  for (const auto& [name, on] : *got) EXPECT_EQ(name.find('#'), std::string::npos) << name;
}

// Every sample, every addon whose lines all carry the same value: an addon that
// every section lists is switched to the other value and back (exactly its
// lines change, and the file returns to its original bytes); an addon some
// sections leave out is switched on (only its lines change, nothing is added)
// and off again (its lines change back and "<name> 0" closes every section that
// did not list it).
TEST(AddOnSettingsSamples, SwitchingChangesExactlyTheAddonsLines) {
  VELKOR_FIXTURE_OR_SKIP(dir, "addonsettings");
  size_t roundTrips = 0;
  for (const auto& src : addOnSettingsSamples(dir)) {
    SCOPED_TRACE(src.string());
    // The switches run on a copy in a temporary folder, so the sample itself is only read.
    TempDir tmp;
    const stdfs::path path = tmp / "AddOnSettings.txt";
    const std::string original = readFile(src);
    writeFile(path, original);
    const Sample s = readSample(original);

    // linesOf joins an addon's line indexes from all sections, while sectionsListing counts
    // sections and not lines. A folder named twice in one section adds two indexes but only one to
    // the count, so the comparison with sections.size() stays right.
    std::map<std::string, std::vector<size_t>> linesOf;
    std::map<std::string, size_t> sectionsListing;
    for (const auto& sec : s.sections) {
      for (const auto& [name, idx] : sec.lines) {
        linesOf[name].insert(linesOf[name].end(), idx.begin(), idx.end());
        ++sectionsListing[name];
      }
    }
    for (const auto& [name, idx] : linesOf) {
      SCOPED_TRACE(name);
      const char was = valueAt(s, idx.front());
      // An addon with mixed values is left out: a switch gives its lines one common value, and
      // switching back could not restore the original bytes.
      if (!std::all_of(idx.begin(), idx.end(), [&](size_t i) { return valueAt(s, i) == was; })) continue;
      const bool inEverySection = sectionsListing[name] == s.sections.size();
      // Switching such an addon off would add lines to the sections that lack it, so the
      // comparison with the flipped lines alone would not hold. From here on, an addon missing
      // from some section has the value 0 throughout and is switched on first.
      if (!inEverySection && was == '1') continue;

      // Built from the untouched s.lines for each addon, because the file is back at its original
      // bytes whenever a new addon starts.
      std::vector<std::string> flipped = s.lines;
      for (size_t i : idx) flipped[i].back() = was == '1' ? '0' : '1';
      ASSERT_OK(SetAddonEnabledInSettings(path, name, was != '1'));
      ASSERT_EQ(readFile(path), join(flipped));

      if (inEverySection) {
        ++roundTrips;
        ASSERT_OK(SetAddonEnabledInSettings(path, name, was == '1'));
        ASSERT_EQ(readFile(path), original);
        continue;
      }
      // The addon's own lines return to 0, their original value, and the other sections gain a
      // line. The expected text is therefore s.lines plus the additions, not flipped plus the
      // additions.
      ASSERT_OK(SetAddonEnabledInSettings(path, name, false));
      std::vector<std::string> withAdded;
      // Holds original line indexes. The loop below copies into a new vector instead of inserting
      // into the old one, so earlier additions do not shift the later indexes.
      std::set<size_t> addAfter;
      for (const auto& sec : s.sections) {
        if (!sec.lines.contains(name)) addAfter.insert(sec.lastLine);
      }
      for (size_t i = 0; i < s.lines.size(); ++i) {
        withAdded.push_back(s.lines[i]);
        if (addAfter.contains(i)) withAdded.push_back(name + " 0");
      }
      ASSERT_EQ(readFile(path), join(withAdded));
      // The added lines would otherwise remain, since switching an addon on takes no line away,
      // and the next addon would start from a different file than s describes.
      writeFile(path, original);
    }
  }
  // The loops skip many addons. Without this count the test could pass although not one addon made
  // the full trip.
  EXPECT_GT(roundTrips, 0u) << "no sample had an addon to switch back and forth";
}

TEST(AddOnSettingsSamples, HeaderOnlyFileGetsADefaultSection) {
  VELKOR_FIXTURE_OR_SKIP(src, "addonsettings/TarodBOFH-dotfiles-eso-2020/AddOnSettings.txt");
  TempDir tmp;
  const stdfs::path path = tmp / "AddOnSettings.txt";
  const std::string original = readFile(src);
  writeFile(path, original);

  ASSERT_OK(SetAddonEnabledInSettings(path, "pChat", true));  // unlisted already counts as on
  EXPECT_EQ(readFile(path), original);
  // Off has to be written down, because an unlisted addon counts as on. There is no section to
  // hold the line, so a "#Default" header is added with it.
  ASSERT_OK(SetAddonEnabledInSettings(path, "pChat", false));
  EXPECT_EQ(readFile(path), original + "#Default\npChat 0\n");
  // Now the section from the switch before exists: the new line joins it and no second header
  // appears.
  ASSERT_OK(SetAddonEnabledInSettings(path, "LibAddonMenu-2.0", false));
  EXPECT_EQ(readFile(path), original + "#Default\npChat 0\nLibAddonMenu-2.0 0\n");
  auto got = ParseAddOnSettings(path);
  ASSERT_OK(got);
  EXPECT_EQ(*got, (States{{"LibAddonMenu-2.0", false}, {"pChat", false}}));
}

// UserSettings.txt holds "SET Name "value"" lines but no addon lines: it reads
// as naming no addon, and switching refuses to write into it.
TEST(AddOnSettingsSamples, UserSettingsIsRefusedAndLeftAlone) {
  VELKOR_FIXTURE_OR_SKIP(src, "addonsettings/contrast-UserSettings/mczolton-ESO-Preferences-2023/UserSettings.txt");
  TempDir tmp;
  const stdfs::path path = tmp / "UserSettings.txt";
  const std::string original = readFile(src);
  writeFile(path, original);

  auto got = ParseAddOnSettings(path);
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());
  // Both directions matter. In a file with only header lines, switching an unlisted addon on
  // succeeds without a write; here even that must be an error.
  for (bool on : {false, true}) {
    auto r = SetAddonEnabledInSettings(path, "pChat", on);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), path.string() + " is not an AddOnSettings file: it holds no addon lines or sections");
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
  }
  EXPECT_EQ(readFile(path), original);
}

// ---- The game's form, small files ---------------------------------------------

struct ParseCase {
  const char* name;
  std::string text;
  // The complete result: a name that is missing here must be missing from the parsed map too,
  // which is how the cases show that a line was ignored.
  States want;
};

// Example for the second case: B is 0 for the first character and 1 for the second, and #Default
// does not name it, so it is on. C has only zeros and is off. In the case of odd values, "A 2",
// "B" and " 1" give no entry, while "C 1" counts although no line end follows it.
TEST(AddOnSettingsSections, ParseRules) {
  const ParseCase cases[] = {
      {"default decides over characters",
       "#Default\nA 1\nB 0\n#NA Megaserver-X\nA 0\nB 1\n", {{"A", true}, {"B", false}}},
      {"without a default entry any character with 1 turns it on",
       "#Default\nA 1\n#NA Megaserver-X\nB 0\nC 0\n#EU Megaserver-Y Z\nB 1\nC 0\n",
       {{"A", true}, {"B", true}, {"C", false}}},
      {"names with blanks and apostrophes, split at the last blank",
       "#NA Megaserver-Jo'Rakham\nRavalox'QuestTracker 1\nMy Addon 0\n",
       {{"My Addon", false}, {"Ravalox'QuestTracker", true}}},
      {"CRLF line ends", "#Version 1\r\n#Default\r\nA 0\r\nB 1\r\n", {{"A", false}, {"B", true}}},
      {"header lines, blank lines and odd values are no addons",
       "#Version 101044\n#AddOnsEnabled 1\n\n#Default\nA 2\nB\n 1\nC 1", {{"C", true}}},
      {"entries before any section count like a character's", "A 0\nB 1\n", {{"A", false}, {"B", true}}},
      {"empty file", "", {}},
      {"SET lines override section lines",
       "#Default\nA 1\nSET AddonEnabled.2.1 \"A\" \"0\"\n", {{"A", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeFile(tmp / "AddOnSettings.txt", c.text);
    auto got = ParseAddOnSettings(tmp / "AddOnSettings.txt");
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want);
  }
}

// Used for the section form and for the SET form. The before and after texts are whole files, so a
// changed line end or a moved blank line fails a case too.
struct SwitchCase {
  const char* name;
  std::string before;
  const char* folder;
  bool on;
  std::string after;
};

// On and off are not mirror images. Off must leave a 0 in every section, because an unlisted addon
// counts as on; on only changes lines that exist. Added lines take over the file's line ends, and
// a last line without one stays without: "#Default\nA 1" with B switched off ends in "B 0".
TEST(AddOnSettingsSections, SwitchRules) {
  // A stands only under #Default and B in both sections, so one text serves for changing lines,
  // for adding them and for a folder Z that no line names.
  const std::string two = "#Version 101044\n#Default\nA 1\nB 0\n#NA Megaserver-Ches'dar\nB 1\n";
  const SwitchCase cases[] = {
      {"off: every listing changes, sections without it get a line", two, "B", false,
       "#Version 101044\n#Default\nA 1\nB 0\n#NA Megaserver-Ches'dar\nB 0\n"},
      {"off: a section that does not list it gets the line at its end", two, "A", false,
       "#Version 101044\n#Default\nA 0\nB 0\n#NA Megaserver-Ches'dar\nB 1\nA 0\n"},
      {"on: only listed lines change, nothing is added", two, "B", true,
       "#Version 101044\n#Default\nA 1\nB 1\n#NA Megaserver-Ches'dar\nB 1\n"},
      {"on: an addon no line names is already on", two, "Z", true, two},
      {"off: an unlisted addon goes into every section", two, "Z", false,
       "#Version 101044\n#Default\nA 1\nB 0\nZ 0\n#NA Megaserver-Ches'dar\nB 1\nZ 0\n"},
      {"letter case matters", "#Default\nLibFoo 1\n", "libfoo", false, "#Default\nLibFoo 1\nlibfoo 0\n"},
      {"CRLF is kept and used for added lines", "#Version 1\r\n#Default\r\nA 1\r\n#EU Megaserver-X\r\nB 1\r\n",
       "A", false, "#Version 1\r\n#Default\r\nA 0\r\n#EU Megaserver-X\r\nB 1\r\nA 0\r\n"},
      {"a missing final line end stays missing", "#Default\nA 1", "B", false, "#Default\nA 1\nB 0"},
      {"empty section", "#Default\n#NA Megaserver-X\nA 1\n", "A", false, "#Default\nA 0\n#NA Megaserver-X\nA 0\n"},
      {"blank lines after a section stay after the added line", "#Default\nA 1\n\n#NA Megaserver-X\n", "B", false,
       "#Default\nA 1\nB 0\n\n#NA Megaserver-X\nB 0\n"},
      {"a name with blanks", "#Default\nMy Addon 1\n", "My Addon", false, "#Default\nMy Addon 0\n"},
      {"header lines only", "#Version 100032\n#LoadOutOfDateAddOns 1\n", "A", false,
       "#Version 100032\n#LoadOutOfDateAddOns 1\n#Default\nA 0\n"},
      {"header lines only, no final line end", "#Version 100032", "A", false, "#Version 100032\n#Default\nA 0"},
      {"header lines only, CRLF", "#Version 100032\r\n", "A", false, "#Version 100032\r\n#Default\r\nA 0\r\n"},
      {"empty file", "", "A", false, "#Default\nA 0\n"},
      {"empty file, on", "", "A", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const stdfs::path path = tmp / "AddOnSettings.txt";
    writeFile(path, c.before);
    ASSERT_OK(SetAddonEnabledInSettings(path, c.folder, c.on));
    EXPECT_EQ(readFile(path), c.after);
    auto states = ParseAddOnSettings(path);
    ASSERT_OK(states);
    auto it = states->find(c.folder);
    // No entry means on, so switching an unlisted folder on passes with find() at end(). The left
    // side of the || also keeps it->second from being read in that case.
    EXPECT_EQ(it == states->end() || it->second, c.on) << "the switch must read back";
  }
}

// ---- Per character --------------------------------------------------------------

using PerCharacter = std::map<std::string, std::map<std::string, bool>>;

// The first character has two sections, which are read as one: its "A 1" stands in the second. The
// other character has no line for A and takes the 0 from #Default. B is named only by the second
// character, so for the first one, without a default either, it counts as on.
TEST(AddOnSettingsCharacters, StatesFollowTheCharactersOwnLineThenDefault) {
  // #Default says off, every character says on: the characters see it on.
  const std::string text =
      "#Version 101044\n#Default\nLibHistoire 0\nA 0\n#NA Megaserver-Jo'Rakham\nLibHistoire 1\n"
      "#EU Megaserver-Ches dar\nLibHistoire 1\nB 0\n#NA Megaserver-Jo'Rakham\nA 1\n";
  auto got = ParseCharacterSettingsText(text, "AddOnSettings.txt");
  ASSERT_OK(got);
  // A vector, so the order is checked too: characters come as they first appear in the file,
  // without the "#", and a repeated header adds no second entry.
  EXPECT_EQ(got->Characters, (std::vector<std::string>{"NA Megaserver-Jo'Rakham", "EU Megaserver-Ches dar"}));
  EXPECT_EQ(got->Enabled, (PerCharacter{
                              {"A", {{"NA Megaserver-Jo'Rakham", true}, {"EU Megaserver-Ches dar", false}}},
                              {"B", {{"NA Megaserver-Jo'Rakham", true}, {"EU Megaserver-Ches dar", false}}},
                              {"LibHistoire", {{"NA Megaserver-Jo'Rakham", true}, {"EU Megaserver-Ches dar", true}}},
                          }));
  // Texts that yield no characters: empty, only #Default, lines before any section, and a SET
  // line, which empties the result although a character section is there.
  for (const char* none : {"", "#Default\nA 0\n", "A 1\n", "#NA Megaserver-X\nSET AddonEnabled.2.1 \"A\" \"1\"\n"}) {
    auto empty = ParseCharacterSettingsText(none, "AddOnSettings.txt");
    ASSERT_OK(empty);
    EXPECT_TRUE(empty->Characters.empty() && empty->Enabled.empty()) << none;
  }
  TempDir tmp;
  // A file that does not exist is no error and reads as having no characters.
  auto missing = ParseCharacterSettings(tmp / "AddOnSettings.txt");
  ASSERT_OK(missing);
  EXPECT_TRUE(missing->Characters.empty());
}

// With a character named, an unlisted folder gets a line even for on, since #Default might say
// off. With "" as the character the rule of the plain switch holds: in the last case the second
// character gets no "A 1" but still sees A on, because #Default now says so.
TEST(AddOnSettingsCharacters, SwitchingOneCharacterChangesOnlyItsSection) {
  const std::string two = "#Default\nA 0\nB 1\n#NA Megaserver-X\nA 1\n#NA Megaserver-Y Z\nC 1\n";
  struct Case {
    const char* name;
    const char* character;
    const char* folder;
    bool on;
    std::string after;
  } cases[] = {
      {"a listed line changes, #Default and others stay", "NA Megaserver-X", "A", false,
       "#Default\nA 0\nB 1\n#NA Megaserver-X\nA 0\n#NA Megaserver-Y Z\nC 1\n"},
      {"an unlisted folder gets its line even when switched on (#Default would say off)", "NA Megaserver-Y Z",
       "A", true, "#Default\nA 0\nB 1\n#NA Megaserver-X\nA 1\n#NA Megaserver-Y Z\nC 1\nA 1\n"},
      {"an unlisted folder switched off", "NA Megaserver-X", "B", false,
       "#Default\nA 0\nB 1\n#NA Megaserver-X\nA 1\nB 0\n#NA Megaserver-Y Z\nC 1\n"},
      {"every character: each section, #Default included", "", "A", true,
       "#Default\nA 1\nB 1\n#NA Megaserver-X\nA 1\n#NA Megaserver-Y Z\nC 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const stdfs::path path = tmp / "AddOnSettings.txt";
    writeFile(path, two);
    ASSERT_OK(SetAddonEnabledInSettings(path, c.folder, c.on, c.character));
    EXPECT_EQ(readFile(path), c.after);
    auto states = ParseCharacterSettings(path);
    ASSERT_OK(states);
    for (const auto& [character, on] : states->Enabled.at(c.folder)) {
      // Only the characters the switch was meant for are checked against c.on. The others are
      // covered by the comparison of the whole file above.
      if (*c.character == '\0' || character == c.character) {
        EXPECT_EQ(on, c.on) << character;
      }
    }
  }
  // A character the file does not have, or a file of SET lines: an error, nothing written.
  for (const std::string& before : {two, std::string("SET AddonEnabled.2.1 \"A\" \"1\"\n")}) {
    TempDir tmp;
    const stdfs::path path = tmp / "AddOnSettings.txt";
    writeFile(path, before);
    // A is named in both files, so the error can only come from the unknown character, and the
    // unchanged text shows that the switch did not fall back to #Default.
    auto r = SetAddonEnabledInSettings(path, "A", false, "NA Megaserver-Nobody");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
    EXPECT_NE(r.error().message().find("no section for character \"NA Megaserver-Nobody\""), std::string::npos)
        << r.error().message();
    EXPECT_EQ(readFile(path), before);
  }
}

TEST(AddOnSettingsCharacters, RealFilesSwitchOneCharacterAndEveryone) {
  VELKOR_FIXTURE_OR_SKIP(dir, "addonsettings");
  size_t checked = 0;
  for (const auto& sample : addOnSettingsSamples(dir)) {
    SCOPED_TRACE(sample.string());
    const std::string text = readFile(sample);
    auto before = ParseCharacterSettingsText(text, sample);
    ASSERT_OK(before);
    // One character is switched and at least one more has to show that it did not move; the folder
    // is taken from begin(), which needs a non-empty map.
    if (before->Characters.size() < 2 || before->Enabled.empty()) continue;
    TempDir tmp;
    const stdfs::path path = tmp / "AddOnSettings.txt";
    // folder and first refer into *before, so before must stay alive and unchanged until the end
    // of the round.
    const std::string& folder = before->Enabled.begin()->first;
    const std::string& first = before->Characters.front();
    // The state this character sees, which may come from #Default and not from a line of its own.
    const bool was = before->Enabled.at(folder).at(first);
    writeFile(path, text);
    ASSERT_OK(SetAddonEnabledInSettings(path, folder, !was, first));
    auto after = ParseCharacterSettings(path);
    ASSERT_OK(after);
    for (const auto& [character, on] : after->Enabled.at(folder)) {
      // The switched character must show the opposite of before, each other one exactly what the
      // first reading gave for it.
      EXPECT_EQ(on, character == first ? !was : before->Enabled.at(folder).at(character)) << character;
    }
    // No character is passed, so the switch is for everyone: the first character has to return to
    // its old state and the others must take the same one, even if they differed before.
    ASSERT_OK(SetAddonEnabledInSettings(path, folder, was));
    auto all = ParseCharacterSettings(path);
    ASSERT_OK(all);
    for (const auto& [character, on] : all->Enabled.at(folder)) EXPECT_EQ(on, was) << character;
    ++checked;
  }
  // Guards against a sample set in which every file was skipped above.
  EXPECT_GT(checked, 0u);
}

TEST(AddOnSettingsSections, MissingFile) {
  TempDir tmp;
  const stdfs::path path = tmp / "AddOnSettings.txt";
  auto got = ParseAddOnSettings(path);
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());

  ASSERT_OK(SetAddonEnabledInSettings(path, "pChat", true));
  EXPECT_FALSE(stdfs::exists(path)) << "switching on needs no file";
  ASSERT_OK(SetAddonEnabledInSettings(path, "pChat", false));
  EXPECT_EQ(readFile(path), "#Default\npChat 0\n");

  // The settings file may be created, but not the folder it belongs in: a missing parent is
  // reported as NotFound.
  auto r = SetAddonEnabledInSettings(tmp / "no-such-folder" / "AddOnSettings.txt", "pChat", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound)) << r.error().message();
}

// Names that would write lines of their own, or lines that do not read back as
// that folder, are refused and the file stays as it was.
TEST(AddOnSettingsSections, UnwritableFolderNamesAreRefused) {
  TempDir tmp;
  const stdfs::path path = tmp / "AddOnSettings.txt";
  const std::string original = "#Default\nA 1\n";
  writeFile(path, original);
  // Example: "A\n#Default\nB" would be written as the three lines "A", "#Default" and "B 0", and a
  // name that starts with "#" would read as a header.
  for (const std::string name : {"", "A\n#Default\nB", "A\r", "#NA Megaserver-X", " A", "A "}) {
    auto r = SetAddonEnabledInSettings(path, name, false);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), "invalid addon folder name \"" + name + "\"");
    EXPECT_EQ(readFile(path), original);
  }
}

// The file may be a link (into a dotfiles repository, say): the link stays and
// its target is replaced, with the target's permission bits.
TEST(AddOnSettingsSections, SymlinkIsFollowedAndPermissionsKept) {
  TempDir tmp;
  const stdfs::path real = tmp / "dotfiles" / "AddOnSettings.txt";
  const stdfs::path link = tmp / "AddOnSettings.txt";
  writeFile(real, "#Default\nA 1\n");
  // Narrower than what a new file commonly gets, so a replacement that did not take over the
  // target's bits would show.
  stdfs::permissions(real, stdfs::perms::owner_read | stdfs::perms::owner_write);
  stdfs::create_symlink(real, link);

  ASSERT_OK(SetAddonEnabledInSettings(link, "A", false));
  // is_symlink looks at the link itself. It would be false if the new file had been put in the
  // link's place instead of the target's.
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(readFile(real), "#Default\nA 0\n");
  // status follows links and may carry bits beyond the usual nine; the mask leaves just read,
  // write and execute.
  EXPECT_EQ(stdfs::status(real).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

// ---- SET lines ----------------------------------------------------------------

TEST(AddOnSettingsSetLines, ParseValues) {
  // Only "1" means on, so "true" reads as off. When several lines name a folder the last one
  // decides, whatever their prefixes: A is 1 and then 0, hence off.
  const ParseCase cases[] = {
      {"value 0", "SET AddonEnabled.2.1 \"LibFoo\" \"0\"\n", {{"LibFoo", false}}},
      {"value 1", "SET AddonEnabled.2.1 \"LibFoo\" \"1\"\n", {{"LibFoo", true}}},
      {"value true is off", "SET AddonEnabled.2.1 \"LibFoo\" \"true\"\n", {{"LibFoo", false}}},
      {"later line wins, any prefix, indentation and CRLF",
       "  SET AddonEnabled.1.7 \"A\" \"1\"\r\nSET AddonEnabled.9 \"A\" \"0\"\r\nSET AddonEnabled.2.1 \"B\" \"1\"  \r\n",
       {{"A", false}, {"B", true}}},
      {"too few quotes, wrong case and other SET lines are ignored",
       "SET AddonEnabled.2.1 \"A\"\nset AddonEnabled.2.1 \"B\" \"1\"\nSET AddonEnabled.\nSET Foo \"1\"\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeFile(tmp / "AddOnSettings.txt", c.text);
    auto got = ParseAddOnSettings(tmp / "AddOnSettings.txt");
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want);
  }
}

// Three rules differ from the section form: an unlisted folder gets a line even when switched on,
// a missing final line end is added, and section lines naming the folder stay as they are. An
// added line copies the prefix of the last SET line, 3.4 in the second case, and a change replaces
// only the quoted value, so text behind it survives.
TEST(AddOnSettingsSetLines, SwitchRules) {
  const std::string lib = "# comment\nSET AddonEnabled.2.1 \"LibFoo\" \"0\"\nSET AddonEnabled.2.1 \"Other\" \"1\"\n";
  const SwitchCase cases[] = {
      {"only the named line changes", lib, "LibFoo", true,
       "# comment\nSET AddonEnabled.2.1 \"LibFoo\" \"1\"\nSET AddonEnabled.2.1 \"Other\" \"1\"\n"},
      {"a folder without a line gets the last line's prefix",
       "SET AddonEnabled.2.1 \"A\" \"1\"\nSET AddonEnabled.3.4 \"B\" \"1\"\n", "C", false,
       "SET AddonEnabled.2.1 \"A\" \"1\"\nSET AddonEnabled.3.4 \"B\" \"1\"\nSET AddonEnabled.3.4 \"C\" \"0\"\n"},
      {"letter case matters: libfoo is a new line", lib, "libfoo", true,
       lib + "SET AddonEnabled.2.1 \"libfoo\" \"1\"\n"},
      {"every line naming the folder changes, whatever its prefix",
       "SET AddonEnabled.1 \"A\" \"1\"\nSET AddonEnabled.2 \"A\" \"true\" trailing\n", "A", false,
       "SET AddonEnabled.1 \"A\" \"0\"\nSET AddonEnabled.2 \"A\" \"0\" trailing\n"},
      {"indentation is kept", "\t  SET AddonEnabled.2.1 \"LibFoo\" \"0\"\n", "LibFoo", true,
       "\t  SET AddonEnabled.2.1 \"LibFoo\" \"1\"\n"},
      {"CRLF is kept", "SET AddonEnabled.2.1 \"A\" \"1\"\r\nx\r\n", "A", false,
       "SET AddonEnabled.2.1 \"A\" \"0\"\r\nx\r\n"},
      {"LF is kept and a final line end is added", "SET AddonEnabled.2.1 \"A\" \"1\"\nx", "A", false,
       "SET AddonEnabled.2.1 \"A\" \"0\"\nx\n"},
      {"section lines in a SET file are left alone", "#Default\nA 1\nSET AddonEnabled.2.1 \"B\" \"1\"\n", "A", false,
       "#Default\nA 1\nSET AddonEnabled.2.1 \"B\" \"1\"\nSET AddonEnabled.2.1 \"A\" \"0\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const stdfs::path path = tmp / "AddOnSettings.txt";
    writeFile(path, c.before);
    ASSERT_OK(SetAddonEnabledInSettings(path, c.folder, c.on));
    EXPECT_EQ(readFile(path), c.after);
  }
}

// ---- Limits, failures, concurrency -------------------------------------------

TEST(AddOnSettingsFile, LineOver64KiBIsAnErrorAndNothingIsWritten) {
  TempDir tmp;
  const stdfs::path path = tmp / "AddOnSettings.txt";
  // A line and its "\n" may take 64 KiB, one byte more is too long.
  const std::string fits = "#Default\n" + std::string(kMaxSettingsLine - 3, 'x') + " 1\n";
  writeFile(path, fits);
  EXPECT_OK(ParseAddOnSettings(path));
  ASSERT_OK(SetAddonEnabledInSettings(path, "A", true));

  // The first text has one letter more than the fitting one, so its second line is one byte over
  // the limit. In the second text the long line has no line end and is too long by itself. Both
  // hold an entry for A, so the switch below would have something to change if it got past the
  // check.
  for (const std::string& text : {"#Default\n" + std::string(kMaxSettingsLine - 2, 'x') + " 1\nA 1\n",
                                  "SET AddonEnabled.2.1 \"A\" \"1\"\n" + std::string(kMaxSettingsLine + 1, 'x')}) {
    writeFile(path, text);
    auto parsed = ParseAddOnSettings(path);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().message().find("line 2 longer than 64 KiB"), std::string::npos)
        << parsed.error().message();
    auto r = SetAddonEnabledInSettings(path, "A", false);
    ASSERT_FALSE(r.has_value());
    // Reading and switching must stop at the same line with the same words.
    EXPECT_EQ(r.error().message(), parsed.error().message());
    EXPECT_EQ(readFile(path), text);
  }
}

// A folder, a FIFO (which would block the read), a device (which would never
// end) or a file over the size limit in the place of the file: an error, and
// nothing is written.
TEST(AddOnSettingsFile, UnreadablePathIsAnError) {
  TempDir tmp;
  // A folder that itself bears the name AddOnSettings.txt, so the path exists but is no regular
  // file.
  stdfs::create_directories(tmp / "folder" / "AddOnSettings.txt");
  std::vector<std::string> names = {"folder", "big"};
  // Special files where the file system has them (not on Windows).
  stdfs::create_directories(tmp / "fifo");
  // Kept for the check at the end. Where no FIFO can be made its name is not added, and the other
  // cases still run.
  const bool fifo = testing::hostMakeFifo(tmp / "fifo" / "AddOnSettings.txt");
  if (fifo) names.push_back("fifo");
  stdfs::create_directories(tmp / "zero");
  if (testing::hostMakeEndlessDeviceLink(tmp / "zero" / "AddOnSettings.txt")) names.push_back("zero");
  // Nine bytes of header on top of the limit make the file too large by nine. The rest is blank
  // lines, so the limit for a single line cannot be what fails.
  const std::string big = "#Default\n" + std::string(fs::kMaxAddOnSettingsFile, '\n');
  writeFile(tmp / "big" / "AddOnSettings.txt", big);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const stdfs::path path = tmp / name / "AddOnSettings.txt";
    auto parsed = ParseAddOnSettings(path);
    ASSERT_FALSE(parsed.has_value());
    auto r = SetAddonEnabledInSettings(path, "A", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), parsed.error().message());
  }
  if (fifo) {
    // The FIFO must still be one: a switch that renamed a new file over it would have left a
    // regular file here.
    EXPECT_TRUE(stdfs::is_fifo(tmp / "fifo" / "AddOnSettings.txt"));
  }
  // EXPECT_TRUE on a plain comparison, because EXPECT_EQ would print both huge texts on a failure.
  EXPECT_TRUE(readFile(tmp / "big" / "AddOnSettings.txt") == big);
  auto big2 = ParseAddOnSettings(tmp / "big" / "AddOnSettings.txt");
  EXPECT_TRUE(big2.error().is(ErrorKind::TooLarge)) << big2.error().message();
  EXPECT_NE(big2.error().message().find("file is larger than 8 MiB"), std::string::npos) << big2.error().message();
}

// Threads switch different addons of one file at the same time, some through
// other spellings of its path; no switch may be lost.
TEST(AddOnSettingsFile, ConcurrentSwitchesAllSurvive) {
  TempDir tmp;
  const stdfs::path path = tmp / "game" / "AddOnSettings.txt";
  // Eight threads with three addons each touch 24 different folders, so a wrong state at the end
  // means that one thread's write undid another's.
  constexpr int kThreads = 8, kAddonsPerThread = 3, kRounds = 10;
  std::string text = "#Version 101044\n#Default\n";
  for (int t = 0; t < kThreads; ++t) {
    for (int a = 0; a < kAddonsPerThread; ++a) text += fmt::format("Addon{}x{} 1\n", t, a);
  }
  // Gives the switches a second section to work on: Addon0x0 has a line to change there, and every
  // other addon gets one added on its first switch off. The file therefore grows while the threads
  // compete.
  text += "#NA Megaserver-Some Character\nAddon0x0 1\n";
  writeFile(path, text);
  stdfs::create_directories(tmp / "other");
  stdfs::create_symlink(tmp / "game", tmp / "link");
  // Three spellings of one file, one through ".." and one through a link to the folder. Threads
  // are kept apart only if all of these count as the same file; comparing the path as text would
  // not do.
  const stdfs::path spellings[] = {path, tmp / "other" / ".." / "game" / "AddOnSettings.txt",
                                   tmp / "link" / "AddOnSettings.txt"};

  // One slot per thread, sized beforehand, so the threads write to different strings and need no
  // lock.
  std::vector<std::string> errors(kThreads);
  {
    // std::jthread joins in its destructor. The block around the vector therefore ends only when
    // all threads are done, and errors and the file are read after that.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value since the loop goes on changing it; everything taken by reference
      // outlives the threads.
      threads.emplace_back([&, t] {
        const stdfs::path& p = spellings[t % 3];
        // Ends with every addon of the thread off, except its last one back on.
        for (int round = 0; round < kRounds; ++round) {
          for (int a = 0; a < kAddonsPerThread; ++a) {
            bool on = round % 2 == 1 && a == kAddonsPerThread - 1;
            // Fixes the last round regardless of whether kRounds is odd or even. With 10 rounds,
            // addon 2 of a thread goes off in even rounds and on in odd ones and ends on, while
            // addons 0 and 1 are switched off each time.
            if (round == kRounds - 1) on = a == kAddonsPerThread - 1;
            auto r = SetAddonEnabledInSettings(p, fmt::format("Addon{}x{}", t, a), on);
            if (!r) errors[t] = r.error().message();
          }
        }
      });
    }
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto got = ParseAddOnSettings(path);
  ASSERT_OK(got);
  for (int t = 0; t < kThreads; ++t) {
    for (int a = 0; a < kAddonsPerThread; ++a) {
      auto name = fmt::format("Addon{}x{}", t, a);
      ASSERT_TRUE(got->contains(name)) << name;
      EXPECT_EQ(got->at(name), a == kAddonsPerThread - 1) << name;
    }
  }
  EXPECT_TRUE(stdfs::is_symlink(tmp / "link"));
  // Nothing but the settings file is left in the folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(tmp / "game"), stdfs::directory_iterator()), 1);
}

// The body reports by its return value and not by gtest checks; the caller turns the number into a
// skip or a failure.
template <class F>
int asUnprivileged(F body) {
  return testing::hostAsUnprivileged(body);
}

TEST(AddOnSettingsFile, ReadOnlyFolderFailsCleanlyAndKeepsTheFile) {
  TempDir tmp;
  const stdfs::path dir = tmp / "game";
  const stdfs::path path = dir / "AddOnSettings.txt";
  const std::string original = "#Version 101044\n#Default\npChat 1\n";
  // Written first, because no file can be created in the folder once its write bits are gone.
  writeFile(path, original);
  // Readable by everybody, writable by nobody.
  stdfs::permissions(tmp.path(), stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                     stdfs::perms::others_read | stdfs::perms::others_exec);
  // The file stays writable for its owner, so the failure under test is the folder's doing: the
  // new content goes into a temporary file there first.
  stdfs::permissions(path, stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                               stdfs::perms::others_read);
  stdfs::permissions(dir, stdfs::perms::owner_read | stdfs::perms::owner_exec | stdfs::perms::group_read |
                              stdfs::perms::group_exec | stdfs::perms::others_read | stdfs::perms::others_exec);

  int rc = asUnprivileged([&]() -> int {
    auto parsed = ParseAddOnSettings(path);
    // 77 marks a setup that cannot be tested and becomes a skip below, so it does not count as a
    // wrong result of the switch.
    if (!parsed || parsed->size() != 1) return 77;  // cannot even read it: nothing to check
    auto r = SetAddonEnabledInSettings(path, "pChat", false);
    if (r.has_value()) return 2;
    if (!r.error().is(ErrorKind::PermissionDenied)) return 3;
    // Comparing with 0, not npos: the message has to begin with this text, and what follows the
    // folder is left open.
    if (r.error().message().find("create temporary file in " + dir.string()) != 0) return 4;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "cannot run as a user without write access";
  EXPECT_EQ(rc, 0) << "2: switch reported success, 3: wrong error kind, 4: wrong error text";
  // Read back outside the restricted run: the failed switch must have left both the content and
  // the number of files in the folder as they were.
  EXPECT_EQ(readFile(path), original);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velkor::profile
