// Addons inside addon folders in the shown listing: which folders count, the
// records, their order, shadowed copies, and that the top-level listing and
// removal stay as they were.
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "domain/types.h"
#include "store/nested.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;
using domain::Addon;
using testing::TempDir;
using testing::writeFile;

class NestedTest : public ::testing::Test {
 protected:
  stdfs::path addons() const { return dir / "AddOns"; }
  LocalStore store() const { return LocalStore(dir.path(), dir / "config.json", addons().string(), "Live"); }
  std::vector<Addon> listed() const {
    auto r = store().ListInstalledWithNested();
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : std::vector<Addon>{};
  }
  // Path below AddOns of every listed record, in order.
  static std::vector<std::string> paths(const std::vector<Addon>& all, const stdfs::path& root) {
    std::vector<std::string> out;
    for (const auto& a : all) out.push_back(stdfs::path(a.InstalledPath).lexically_relative(root).generic_string());
    return out;
  }
  static std::map<std::string, const Addon*> byPath(const std::vector<Addon>& all, const stdfs::path& root) {
    std::map<std::string, const Addon*> out;
    for (const auto& a : all) out[stdfs::path(a.InstalledPath).lexically_relative(root).generic_string()] = &a;
    return out;
  }

  TempDir dir;
};

TEST_F(NestedTest, FindsTheFoldersTheGameLoads) {
  writeFile(addons() / "Top/Top.txt", "## Title: Top\n");
  // Found: two and three levels below AddOns, any letter case of the manifest, ".addon" too.
  writeFile(addons() / "Top/Junk/Junk.txt", "## Title: Top Junk\n");
  writeFile(addons() / "Top/Modules/TopAD/TopAD.txt", "## Title: Top AD\n");
  writeFile(addons() / "Top/Modules/Cased/cased.TXT", "## Title: Cased\n");
  writeFile(addons() / "Top/Console/Console.addon", "## Title: Console\n");
  writeFile(addons() / "Top/Both/Both.addon", "## Title: From addon\n");
  writeFile(addons() / "Top/Both/Both.txt", "## Title: From txt\n");
  // Not found: deeper than the game looks, a stray text file, the top-level
  // manifest's own folder, a folder without a manifest, a damaged manifest.
  writeFile(addons() / "Top/Libs/Deep/Deeper/Deeper.txt", "## Title: Too deep\n");
  writeFile(addons() / "Top/Docs/Readme.txt", "## Title: Not an addon\n");
  writeFile(addons() / "Top/Textures/icon.dds", "");
  writeFile(addons() / "Top/Broken/Broken.txt", "## Title: Broken\n" + std::string(70000, 'x') + "\n");
  // A link to an addon folder elsewhere is not followed.
  writeFile(dir / "Elsewhere/Linked/Linked.txt", "## Title: Linked\n");
  stdfs::create_directory_symlink(dir / "Elsewhere/Linked", addons() / "Top/Linked");
  // A linked manifest is not taken either.
  writeFile(dir / "Elsewhere/LinkedFile.txt", "## Title: Linked file\n");
  stdfs::create_directories(addons() / "Top/LinkedFile");
  stdfs::create_symlink(dir / "Elsewhere/LinkedFile.txt", addons() / "Top/LinkedFile/LinkedFile.txt");

  auto all = listed();
  EXPECT_EQ(paths(all, addons()), (std::vector<std::string>{"Top", "Top/Both", "Top/Console", "Top/Junk",
                                                            "Top/Modules/Cased", "Top/Modules/TopAD"}));
  auto found = byPath(all, addons());
  EXPECT_EQ(found["Top/Both"]->Metadata.Name, "From txt");
  EXPECT_EQ(found["Top/Console"]->Metadata.Name, "Console");
}

TEST_F(NestedTest, RecordsDescribeTheNestedManifest) {
  writeFile(addons() / "PA/PA.txt", "## Title: PA\n## DependsOn: LibShared\n");
  writeFile(addons() / "LibTop/LibTop.txt", "## Title: LibTop\n");
  writeFile(addons() / "PA/PAJunk/PAJunk.txt",
            "## Title: |cFFD700PA|r Junk\n## Author: Klingo\n## Version: 2.5.23\n## AddOnVersion: 20523\n"
            "## Description: Sells junk\n## DependsOn: PA LibTop>=3 LibShared LibNowhere\n");
  writeFile(addons() / "PA/Libs/LibShared/LibShared.txt", "## Title: LibShared\n");
  writeFile(addons() / "PA/PANoTitle/PANoTitle.txt", "## Version: 1\n");
  writeFile(addons() / "Plain/Plain.txt", "## Title: Plain\n");

  auto all = listed();
  // Each nested addon follows its top-level folder.
  EXPECT_EQ(paths(all, addons()), (std::vector<std::string>{"LibTop", "PA", "PA/Libs/LibShared", "PA/PAJunk",
                                                            "PA/PANoTitle", "Plain"}));
  auto found = byPath(all, addons());
  const Addon& junk = *found["PA/PAJunk"];
  EXPECT_EQ(junk.Status, "Nested");
  EXPECT_EQ(junk.Parent, "PA");
  EXPECT_EQ(junk.InstalledPath, (addons() / "PA/PAJunk").string());
  EXPECT_EQ(junk.Metadata.Name, "PA Junk");
  EXPECT_EQ(junk.ManifestName, "PA Junk");
  EXPECT_EQ(junk.Metadata.Author, "Klingo");
  EXPECT_EQ(junk.Metadata.Version, "2.5.23");
  EXPECT_EQ(junk.Metadata.Description, "Sells junk");
  EXPECT_EQ(junk.AddOnVersion, 20523);
  EXPECT_EQ(junk.Metadata.ID, "");
  EXPECT_FALSE(junk.Shadowed);
  // The top-level rule: a name only a nested folder satisfies is dropped.
  EXPECT_EQ(junk.Metadata.Dependencies, (std::vector<std::string>{"PA", "LibTop", "LibNowhere"}));
  EXPECT_EQ(found["PA/PANoTitle"]->Metadata.Name, "PANoTitle");
  EXPECT_EQ(found["PA/Libs/LibShared"]->Parent, "PA");
  // The JSON carries the new keys; a top-level record none of them.
  json::Json j = junk;
  EXPECT_EQ(j["parent"], "PA");
  EXPECT_EQ(j["addon_version"], 20523);
  EXPECT_EQ(j["status"], "Nested");
  json::Json top = *found["Plain"];
  EXPECT_FALSE(top.contains("parent") || top.contains("addon_version") || top.contains("shadowed"));
}

TEST_F(NestedTest, TheGameLoadsTheHighestAddOnVersion) {
  // LibX inside two addons: the higher AddOnVersion wins wherever it lies.
  writeFile(addons() / "A/A.txt", "## Title: A\n");
  writeFile(addons() / "A/Libs/LibX/LibX.txt", "## Title: LibX\n## AddOnVersion: 3\n");
  writeFile(addons() / "B/B.txt", "## Title: B\n");
  writeFile(addons() / "B/LibX/LibX.txt", "## Title: LibX\n## AddOnVersion: 5\n");
  // LibY top-level and nested with equal versions: the top-level copy wins.
  writeFile(addons() / "LibY/LibY.txt", "## Title: LibY\n## AddOnVersion: 2\n");
  writeFile(addons() / "B/Libs/LibY/LibY.txt", "## Title: LibY\n## AddOnVersion: 2\n");
  // LibZ top-level with a lower version than its nested copy (letter case differs).
  writeFile(addons() / "LibZ/LibZ.txt", "## Title: LibZ\n## AddOnVersion: 1\n");
  writeFile(addons() / "A/libz/libz.txt", "## Title: libz\n## AddOnVersion: 7\n");
  // No version anywhere: the shallower nested copy wins.
  writeFile(addons() / "A/Libs/LibW/LibW.txt", "## Title: LibW\n## AddOnVersion: r5\n");
  writeFile(addons() / "B/LibW/LibW.txt", "## Title: LibW\n");

  auto all = listed();
  auto f = byPath(all, addons());
  struct Case {
    std::string path;
    int64_t version;
    std::string shadowedBy;  // empty: the copy the game loads
  };
  for (const Case& c : std::vector<Case>{
           {"A/Libs/LibX", 3, "B/LibX"},
           {"B/LibX", 5, ""},
           {"LibY", 2, ""},
           {"B/Libs/LibY", 2, "LibY"},
           {"LibZ", 1, "A/libz"},
           {"A/libz", 7, ""},
           {"A/Libs/LibW", 0, "B/LibW"},
           {"B/LibW", 0, ""},
       }) {
    ASSERT_TRUE(f.count(c.path)) << c.path;
    const Addon& a = *f[c.path];
    EXPECT_EQ(a.AddOnVersion, c.version) << c.path;
    EXPECT_EQ(a.Shadowed, !c.shadowedBy.empty()) << c.path;
    EXPECT_EQ(a.ShadowedBy, c.shadowedBy.empty() ? "" : (addons() / c.shadowedBy).string()) << c.path;
  }
  EXPECT_FALSE(f["A"]->Shadowed);
}

TEST_F(NestedTest, TopLevelListingAndRemovalStayAsTheyWere) {
  writeFile(addons() / "PA/PA.txt", "## Title: PA\n");
  writeFile(addons() / "PA/PAJunk/PAJunk.txt", "## Title: PA Junk\n");
  writeFile(addons() / "PA/PABank/PABank.txt", "## Title: PA Bank\n");
  writeFile(addons() / "Other/Other.txt", "## Title: Other\n");

  auto top = store().ListInstalled();
  ASSERT_OK(top);
  EXPECT_EQ(paths(*top, addons()), (std::vector<std::string>{"Other", "PA"}));
  std::vector<Addon> withNested = listed();
  std::vector<Addon> topOfNested;
  for (const auto& a : withNested) {
    if (a.Parent.empty()) topOfNested.push_back(a);
  }
  EXPECT_EQ(topOfNested, *top);

  // A nested addon is never removed on its own; it goes with its folder.
  LocalStore s = store();
  auto refused = s.Remove("PAJunk");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(ErrorKind::NotFound)) << refused.error().message();
  EXPECT_TRUE(stdfs::exists(addons() / "PA/PAJunk/PAJunk.txt"));
  ASSERT_OK(s.Remove("PA"));
  EXPECT_EQ(paths(listed(), addons()), (std::vector<std::string>{"Other"}));
}

TEST(ParseAddOnVersion, ReadsWholeNumbersOnly) {
  struct Case {
    const char* raw;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"12", 12}, {"0", 0}, {"1.2", 0}, {"r5", 0}, {"-3", 0},
                                         {"20523", 20523}, {"12 ", 0}}) {
    EXPECT_EQ(ParseAddOnVersion(c.raw), c.want) << c.raw;
  }
}

}  // namespace
}  // namespace velkor::store
