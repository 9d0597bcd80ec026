/*
 * Checks how manifest text becomes a ManifestInfo and how the manifest of a folder is picked. The
 * same parsing rules are reached through a string, a file path, a stream or a read callback, and
 * failures are told apart by error kind or message. DependsOn comes out of the parser as one
 * joined text, which ParseDependsOnField then splits into bare names. The final test runs the
 * parser over recorded manifests and compares each field with a column of a tab-separated table.
 * Tests that write files make their own TempDir and share no state.
 */
#include <re2/re2.h>


#include <fstream>
#include <sstream>

#include "domain/types.h"
#include "store/manifest.h"
#include "support/host.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(Manifest, ParsesDirectives) {
  // The "all keys" row fills ManifestInfo by position, so it depends on the order in which that
  // struct declares its fields: title, version and author first, with the add-on version last.
  struct Case {
    const char* name;
    std::string text;
    ManifestInfo want;
  } cases[] = {
      {"no blanks", "##Title:My Addon\n", {.Title = "My Addon"}},
      {"blanks and case", "  ##   TITLE   :   My Addon   \r\n", {.Title = "My Addon"}},
      {"colour codes", "## Title: |cFF0000Red|r Addon\n", {.Title = "Red Addon"}},
      {"later wins", "## Version: 1\n## Version: 2", {.Version = "2"}},
      {"empty later wins", "## Version: 1\n## Version:\n", {}},
      {"colon in value", "## Description: a: b\n", {.Description = "a: b"}},
      {"all keys",
       "## Title: T\n## Author: @me\n## Version: 1.2\n## APIVersion: 101044 101045\n"
       "## DependsOn: LibA\n## SavedVariables: FooSV\n## Description: D\n## AddOnVersion: 12\n",
       {"T", "1.2", "@me", "101044 101045", "LibA", "FooSV", "D", "12"}},
      {"skipped lines", "# Title: no\n## NoColon\nTitle: no\n\nFoo.lua\n", {}},
      {"byte-order mark", "\xEF\xBB\xBF## Title: Marked\n## Version: 3\n", {.Title = "Marked", .Version = "3"}},
      {"mark only at start", "## Version: 3\n\xEF\xBB\xBF## Title: Marked\n", {.Version = "3"}},
      {"depends on lines add up",
       "## DependsOn: LibAddonMenu-2.0>=35 LibAddonMenuSoundSlider>=5\n## DependsOn:\n"
       "## DEPENDSON: LibMainMenu-2.0>=40400 LibCustomMenu>=721\n## DependsOn: LibDebugLogger>=263\n",
       {.DependsOn = "LibAddonMenu-2.0>=35 LibAddonMenuSoundSlider>=5 LibMainMenu-2.0>=40400 "
                     "LibCustomMenu>=721 LibDebugLogger>=263"}},
      {"no trailing newline", "## Title: End", {.Title = "End"}},
      {"bare carriage returns", "## Title: Old\r## Author: Mac\r\r## Version: 1\r", {.Title = "Old", .Version = "1", .Author = "Mac"}},
  };
  for (const auto& c : cases) {
    auto got = ParseManifestFromString(c.text);
    ASSERT_OK(got);
    // Compares the whole struct, so a field the row leaves out must be empty. That is how "skipped
    // lines" and "mark only at start" show that a line was ignored: a byte-order mark further down
    // hides the "##" behind it.
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The lines are joined in file order and the version conditions cut off, so "LibD<=4" gives
// "LibD". LibA is declared twice and appears twice: duplicates are kept.
TEST(Manifest, DependsOnAcrossLinesYieldsAllNamesInOrder) {
  auto m = ParseManifestFromString(
      "## DependsOn: LibA LibB>=2\n## Title: X\n## DependsOn: LibC\n## DependsOn: LibD<=4 LibA\n");
  ASSERT_OK(m);
  auto names = ParseDependsOnField(m->DependsOn);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"LibA", "LibB", "LibC", "LibD", "LibA"}));
}

TEST(Manifest, LineLimit) {
  // One character below the limit is still accepted, even though the line is no directive.
  std::string ok(kMaxManifestLine - 1, 'x');
  EXPECT_OK(ParseManifestFromString("## Title: a\n" + ok + "\n"));
  std::string tooLong(70000, 'x');
  // One overlong line rejects the whole manifest, including the good directives before and after
  // it.
  auto r = ParseManifestFromString("## Title: a\n" + tooLong + "\n## Version: 1\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Parse));

  TempDir dir;
  // Here the long line ends the file without a newline, so the limit must also hold for a last
  // line that is never terminated.
  writeFile(dir / "Big.txt", "## Title: Big\n" + tooLong);
  EXPECT_FALSE(ParseManifest((dir / "Big.txt").string()).has_value());
}

// Limits of the whole manifest and of the DependsOn lines joined; a FIFO or a
// device in the place of a manifest is refused instead of read.
TEST(Manifest, SizeLimitsAndOnlyRegularFiles) {
  std::string many = "## Title: a\n";
  while (many.size() <= kMaxManifestSize) many += "## Description: more text\n";
  auto big = ParseManifestFromString(many);
  ASSERT_FALSE(big.has_value());
  // The limit is spelled out in the message, so a change to kMaxManifestSize has to change this
  // text as well.
  EXPECT_EQ(big.error().message(), "failed to read manifest: file is larger than 1 MiB");

  std::string depends = "## Title: a\n";
  while (depends.size() <= kMaxDependsOn) depends += "## DependsOn: " + std::string(60000, 'L') + "\n";
  // Each name of 60000 characters passes the line limit. The loop adds two of them, which join to
  // 60000 + 1 + 60000 = 120001 characters, above 64 KiB.
  auto deps = ParseManifestFromString(depends);
  ASSERT_FALSE(deps.has_value());
  EXPECT_EQ(deps.error().message(), "failed to read manifest: DependsOn value longer than 64 KiB");
  // Just under the limit is read.
  auto fits = ParseManifestFromString("## DependsOn: " + std::string(kMaxDependsOn - 100, 'L') + "\n## DependsOn: B\n");
  ASSERT_OK(fits);
  // The extra 2 are the joining space and the "B" of the second line.
  EXPECT_EQ(fits->DependsOn.size(), kMaxDependsOn - 100 + 2);

  // Special files (where the file system has them): refused, never read.
  TempDir dir;
  // Holds only the special files that could be made here; where there are none, the loop below
  // checks nothing.
  std::vector<std::string> special;
  if (testing::hostMakeFifo(dir / "Fifo.txt")) special.push_back("Fifo.txt");
  if (testing::hostMakeEndlessDeviceLink(dir / "Zero.txt")) special.push_back("Zero.txt");
  for (const auto& name : special) {
    auto r = ParseManifest((dir / name).string());
    ASSERT_FALSE(r.has_value());
    // The kind shows that the file was refused for what it is. Opening or reading a FIFO without a
    // writer can block, and an endless device would never reach an end of file.
    EXPECT_TRUE(r.error().is(ErrorKind::Unsupported)) << r.error().message();
  }
}

// However the stream is cut into reads, the result is the same.
TEST(Manifest, ReadBoundariesDoNotMatter) {
  // Mixes a byte-order mark, both line endings, a bare carriage return, an empty line and a
  // missing final newline, so small reads cut through the middle of the mark and of the "\r\n"
  // pairs.
  std::string text =
      "\xEF\xBB\xBF## Title: |cFFFFFFA|r\r\n## Author: B\r## DependsOn: LibA\n\n## DependsOn: LibB>=1\r\n## Version: 9";
  auto whole = ParseManifestFromString(text);
  ASSERT_OK(whole);
  EXPECT_EQ(*whole, (ManifestInfo{.Title = "A", .Version = "9", .Author = "B", .DependsOn = "LibA LibB>=1"}));
  // Reads of 1 split every sequence, while reads of 2 cut the three-byte mark after its second
  // byte.
  for (size_t step : {1, 2, 3, 5}) {
    std::string_view rest = text;
    auto r = ParseManifestFromReader([&](char* buf, size_t cap) -> Result<size_t> {
      // Never more than the buffer holds or the text has left. Once the text is used up this gives
      // 0, which tells the parser that the input has ended.
      size_t n = std::min({step, cap, rest.size()});
      std::copy_n(rest.data(), n, buf);
      rest.remove_prefix(n);
      return n;
    });
    ASSERT_OK(r);
    EXPECT_EQ(*r, *whole) << "reads of " << step;
  }
  // An error from the callback is not taken for the end of the input; its message comes back
  // behind the parser's own prefix.
  auto failing = ParseManifestFromReader([](char*, size_t) -> Result<size_t> { return fail("disk gone"); });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message(), "failed to read manifest: disk gone");
}

// The kind stays NotFound, so a caller can tell a missing file from a manifest that does not
// parse.
TEST(Manifest, OpenErrorIsReported) {
  auto r = ParseManifest("/nonexistent/folder/Foo.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
}

TEST(Manifest, ReadsFromStreams) {
  std::istringstream in("## Title: Stream\r\n## Author: me");
  auto r = ParseManifestFromReader(in);
  ASSERT_OK(r);
  EXPECT_EQ(r->Title, "Stream");
  EXPECT_EQ(r->Author, "me");
}

TEST(Manifest, FindManifestPath) {
  TempDir dir;
  auto foo = dir / "Foo";
  writeFile(foo / "Foo.addon", "");
  writeFile(foo / "Foo.txt", "");
  // With both files present, the .txt is taken before the .addon.
  EXPECT_EQ(FindManifestPath(foo.string(), "Foo"), (foo / "Foo.txt").string());

  auto bar = dir / "Bar";
  writeFile(bar / "bar.TXT", "");
  writeFile(bar / "zzz.txt", "");
  // Where names ignore letter case (Windows), "Bar.txt" names the same file.
  const std::string barManifest = FindManifestPath(bar.string(), "Bar");
  // Compares the file rather than the spelling, since the returned path may be written either way
  // where letter case is ignored.
  EXPECT_TRUE(stdfs::equivalent(barManifest, bar / "bar.TXT")) << barManifest;
  // Where case matters, "Bar.txt" does not exist and the result must carry the name as it is on
  // disk.
  if (!stdfs::exists(bar / "Bar.txt")) {
    EXPECT_EQ(barManifest, (bar / "bar.TXT").string());
  }

  auto baz = dir / "Baz";
  writeFile(baz / "Readme.txt", "just text");
  writeFile(baz / "Code.lua", "");
  stdfs::create_directories(baz / "A.txt");  // a folder is never a manifest
  // With no file named after the folder, another .txt serves as the manifest. The directory A.txt
  // is passed over although its name comes first.
  EXPECT_EQ(FindManifestPath(baz.string(), "Baz"), (baz / "Readme.txt").string());
  auto parsed = ParseManifest((baz / "Readme.txt").string());
  ASSERT_OK(parsed);
  // Text without directives is no error; it gives a ManifestInfo with all fields empty.
  EXPECT_EQ(*parsed, ManifestInfo{});

  auto empty = dir / "Empty";
  stdfs::create_directories(empty);
  writeFile(empty / "x.lua", "");
  // A folder without a candidate and a folder that does not exist both give an empty path, so the
  // caller needs no separate error case.
  EXPECT_EQ(FindManifestPath(empty.string(), "Empty"), "");
  EXPECT_EQ(FindManifestPath((dir / "Missing").string(), "Missing"), "");
}

// Blanks, tabs and newlines separate the entries, and each name ends at "<", ">" or "==". A single
// "=" is no operator, so "LibFoo=3" stays whole, and ">=4" has no name before it and is dropped.
// Colour codes are left in place here.
TEST(Manifest, ParseDependsOnField) {
  auto got = ParseDependsOnField("LibA LibB>=3\tLibC<=2.1\nLibD==1 >=4 LibFoo=3 LibE<3 |cFF0000LibF");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"LibA", "LibB", "LibC", "LibD", "LibFoo=3", "LibE", "|cFF0000LibF"}));
  // With no name left the result has no value, rather than an empty vector.
  EXPECT_FALSE(ParseDependsOnField("").has_value());
  EXPECT_FALSE(ParseDependsOnField("  \t ").has_value());
  EXPECT_FALSE(ParseDependsOnField(">=4").has_value());
}

// Keeps empty fields, so that column numbers hold: "a", tab, tab, "b" gives three fields with an
// empty one in the middle. An empty line gives one empty field.
std::vector<std::string> splitTab(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t t = line.find('\t', pos);
    out.push_back(line.substr(pos, t == std::string::npos ? std::string::npos : t - pos));
    if (t == std::string::npos) return out;
    pos = t + 1;
  }
}

// Trims the ends and turns each run of whitespace into one space, so a difference in spacing
// between the recording and the file does not fail a comparison.
std::string squeeze(std::string_view s) {
  std::string out;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Every manifest recorded for the real AddOns trees parses to the values the
// recording holds, with colour codes removed, byte-order marks or not.
TEST(Manifest, RealTrees) {
  VELKOR_FIXTURE_OR_SKIP(addons, "addons");
  RE2 colour("(?i)\\|c[0-9a-f]{6}|\\|r");
  int files = 0, marked = 0;
  for (const auto& tree : stdfs::directory_iterator(addons)) {
    std::ifstream tsv(tree.path() / "MANIFESTS.tsv");
    if (!tsv) continue;
    std::string line;
    std::getline(tsv, line);  // header
    while (std::getline(tsv, line)) {
      auto f = splitTab(line);
      // Column 13 is the highest one read below, so a row needs at least 14 fields.
      ASSERT_GE(f.size(), 14u) << line;
      auto path = tree.path() / f[0];
      auto m = ParseManifest(path.string());
      ASSERT_OK(m);
      ++files;
      if (f[1] == "BOM") ++marked;
      EXPECT_EQ(m->Title, domain::CleanString(squeeze(f[3]))) << path;
      // Looks for colour codes with a separate pattern, so the check does not rest on CleanString,
      // which builds the expected values.
      EXPECT_FALSE(RE2::PartialMatch(m->Title, colour)) << path;
      EXPECT_EQ(m->Author, domain::CleanString(squeeze(f[4]))) << path;
      EXPECT_EQ(m->Version, domain::CleanString(squeeze(f[5]))) << path;
      EXPECT_EQ(squeeze(m->APIVersion), squeeze(f[7])) << path;
      EXPECT_EQ(squeeze(m->DependsOn), squeeze(domain::CleanString(f[9]))) << path;
      // The recording joins several SavedVariables lines with " | "; the manifest keeps the last.
      std::string sv = f[13].substr(f[13].rfind(" | ") == std::string::npos ? 0 : f[13].rfind(" | ") + 3);
      // For "A | B" the separator is at 1, and 1 + 3 = 4 is where "B" starts; without a separator
      // the whole column is used.
      EXPECT_EQ(squeeze(m->SavedVariables), squeeze(sv)) << path;
    }
  }
  // Trees without a MANIFESTS.tsv are skipped in silence, so these two counts make sure that
  // enough files were compared and that some had a byte-order mark.
  EXPECT_GT(files, 150);
  EXPECT_GT(marked, 0);

  // Authors' own manifests (template values and all) parse too.
  for (auto it = stdfs::recursive_directory_iterator(addons / "source-repos");
       it != stdfs::recursive_directory_iterator(); ++it) {
    auto ext = it->path().extension().string();
    // A .txt with LICENSE anywhere in its path is left out, as it need not be a manifest. For the
    // rest only success is required, since no recorded values exist to compare with.
    if (ext == ".addon" || (ext == ".txt" && it->path().string().find("LICENSE") == std::string::npos)) {
      EXPECT_OK(ParseManifest(it->path().string()));
    }
  }
}

}  // namespace
}  // namespace velkor::store
