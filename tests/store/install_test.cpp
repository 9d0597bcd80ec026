// Installing archives, rewriting metadata and removing addon folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/json.h"
#include "domain/types.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;
using domain::AddonMetadata;
using testing::buildZip;
using testing::readFile;
using testing::snapshotTree;
using testing::TempDir;
using testing::writeFile;
using testing::ZipEntry;

class InstallTest : public ::testing::Test {
 protected:
  stdfs::path game() const { return dir / "live"; }
  stdfs::path addons() const { return game() / "AddOns"; }
  LocalStore store() const { return LocalStore(dir.path(), dir / "config.json", addons().string(), "Live"); }
  static AddonMetadata meta(const std::string& id = "1234") {
    AddonMetadata m;
    m.ID = id;
    m.Name = "Test Addon";
    m.Version = "1.0";
    m.Dependencies = std::vector<std::string>{"LibX"};
    m.ProviderName = "esoui";
    return m;
  }
  // The AddOns folder and its parent (where staging happens), for
  // "nothing changed" checks.
  std::vector<std::string> snapshot() const { return snapshotTree(game()); }
  void seed() const {
    writeFile(addons() / "Existing" / "Existing.txt", "## Title: Existing\n");
    writeFile(addons() / "Existing" / "velkor.json", R"({"id": "1"})");
    writeFile(addons() / "A" / "old.lua", "-- old");
    writeFile(game() / "AddOnSettings.txt", "#Version 1\n");
  }

  TempDir dir;
};

TEST_F(InstallTest, ExtractsEveryFolderAndMarksTopLevelFoldersOnly) {
  auto zip = buildZip({{"A/A.txt", "## Title: A\n"}, {"A/Libs/L/L.txt", "## Title: L\n"}, {"B/B.txt", "## Title: B\n"}});
  auto s = store();
  const int64_t before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_OK(s.Install(meta(), zip));
  EXPECT_EQ(readFile(addons() / "A" / "Libs" / "L" / "L.txt"), "## Title: L\n");
  EXPECT_EQ(readFile(addons() / "B" / "B.txt"), "## Title: B\n");
  EXPECT_FALSE(stdfs::exists(addons() / "A" / "Libs" / "L" / "velkor.json"));
  EXPECT_FALSE(stdfs::exists(addons() / "A" / "Libs" / "velkor.json"));
  for (const char* top : {"A", "B"}) {
    SCOPED_TRACE(top);
    std::string text = readFile(addons() / top / "velkor.json");
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \"1234\",")) << text;
    EXPECT_NE(text.back(), '\n');
    auto stored = json::decode<AddonMetadata>(text);
    ASSERT_OK(stored);
    EXPECT_GE(stored->InstallDate, before);
    AddonMetadata expected = meta();
    expected.InstallDate = stored->InstallDate;
    EXPECT_EQ(*stored, expected);
    struct stat st {};
    ASSERT_EQ(::stat((addons() / top / "velkor.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  auto listed = s.ListInstalled();
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Status, "installed");
  // No staging folder is left behind, neither beside nor inside the AddOns folder.
  for (const auto& where : {game(), addons()}) {
    for (const auto& e : stdfs::directory_iterator(where)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".velkor-install-")) << e.path();
    }
  }
}

TEST_F(InstallTest, InstallingOverAnAddonOverwritesAndDeletesNothing) {
  seed();
  writeFile(addons() / "A" / "A.txt", "## Title: A 1\n");
  ASSERT_OK(store().Install(meta(), buildZip({{"A/", ""}, {"A/A.txt", "## Title: A 2\n"}, {"A/new.lua", "-- new"}})));
  EXPECT_EQ(readFile(addons() / "A" / "A.txt"), "## Title: A 2\n");
  EXPECT_EQ(readFile(addons() / "A" / "new.lua"), "-- new");
  EXPECT_EQ(readFile(addons() / "A" / "old.lua"), "-- old");
  EXPECT_EQ(readFile(addons() / "Existing" / "velkor.json"), R"({"id": "1"})");
}

TEST_F(InstallTest, PathsThatStayInsideAreAllowed) {
  ASSERT_OK(store().Install(meta(), buildZip({{"A/../A2/x.txt", "x"}, {"..hidden/x.txt", "h"}, {"./C/c.txt", "c"}})));
  EXPECT_EQ(readFile(addons() / "A2" / "x.txt"), "x");
  // "..hidden" is an ordinary folder name inside the AddOns folder.
  EXPECT_EQ(readFile(addons() / "..hidden" / "x.txt"), "h");
  EXPECT_EQ(readFile(addons() / "C" / "c.txt"), "c");
  EXPECT_FALSE(stdfs::exists(dir / "x.txt"));
}

TEST_F(InstallTest, TopLevelFileOnlyInstallsWithoutMetadata) {
  ASSERT_OK(store().Install(meta(), buildZip({{"readme.txt", "hello"}})));
  EXPECT_EQ(readFile(addons() / "readme.txt"), "hello");
  auto tops = getZipTopLevelDirs(buildZip({{"readme.txt", "hello"}}));
  ASSERT_OK(tops);
  EXPECT_EQ(*tops, std::vector<std::string>{"readme.txt"});
}

TEST_F(InstallTest, TopLevelNamesComeFromFilesAndFoldersWithoutDuplicates) {
  auto tops = getZipTopLevelDirs(buildZip({{"A/", ""}, {"A/a.txt", "a"}, {"B/b/c.txt", "c"}, {"top.txt", "t"}}));
  ASSERT_OK(tops);
  std::vector<std::string> sorted = *tops;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"A", "B", "top.txt"}));
}

TEST_F(InstallTest, ArchiveWithoutFilesSaysSo) {
  // Only the end-of-central-directory record: a valid archive with no entries;
  // and one with folders only.
  const std::string emptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  for (const auto& bytes : {emptyZip, buildZip({{"A/", ""}, {"A/B/", ""}})}) {
    seed();
    const auto before = snapshot();
    auto r = store().Install(meta(), bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to extract addon: archive holds no files");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(InstallTest, HostileArchivesLeaveTheAddOnsFolderAsItWas) {
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;  // exact text; empty: only the prefix is checked
  };
  const std::vector<Case> cases = {
      {"parent", {{"Good/Good.txt", "g"}, {"../evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: ../evil.txt"},
      {"nested parent", {{"Good/Good.txt", "g"}, {"A/../../evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: A/../../evil.txt"},
      {"deep parent", {{"Good/Good.txt", "g"}, {"A/B/../../../live/evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: A/B/../../../live/evil.txt"},
      {"absolute", {{"Good/Good.txt", "g"}, {"/tmp/velkor-evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: /tmp/velkor-evil.txt"},
      {"backslash parent", {{"Good/Good.txt", "g"}, {"A\\..\\..\\evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: A\\..\\..\\evil.txt"},
      {"drive letter", {{"Good/Good.txt", "g"}, {"C:/evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: C:/evil.txt"},
      {"symlink", {{"Good/Good.txt", "g"}, {"Good/link", "../../..", 0120777}},
       "failed to extract addon: symbolic link in archive: Good/link"},
      {"symlink then write through it", {{"Good/link", "/tmp", 0120777}, {"Good/link/evil.txt", "e"}},
       "failed to extract addon: symbolic link in archive: Good/link"},
      {"file in the way of a folder", {{"Good/Good.txt", "g"}, {"Existing/Existing.txt/x", "x"}}, ""},
      {"folder in the way of a file", {{"Good/Good.txt", "g"}, {"Existing", "file"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    seed();
    const auto before = snapshot();
    auto r = store().Install(meta(), buildZip(c.entries));
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      EXPECT_TRUE(r.error().message().starts_with("failed to extract addon: ")) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(stdfs::exists(dir / "evil.txt"));
    EXPECT_FALSE(stdfs::exists("/tmp/velkor-evil.txt"));
    EXPECT_FALSE(stdfs::exists(dir / "live" / "evil.txt"));
  }
}

TEST_F(InstallTest, DamagedArchivesLeaveTheAddOnsFolderAsItWas) {
  const std::string good = buildZip({{"Good/Good.txt", "## Title: Good\n"}, {"Good/data.lua", std::string(5000, 'x')}});
  std::string flipped =
      buildZip({{"Good/Good.txt", "## Title: Good\n", 0, true}, {"Good/data.lua", std::string(5000, 'x'), 0, true}});
  // Damage the stored data of the second entry so that its checksum fails
  // after the first entry was already extracted.
  size_t at = flipped.find(std::string(100, 'x'));
  ASSERT_NE(at, std::string::npos);
  flipped[at + 50] = 'y';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not a zip", "this is not an archive at all"},
      {"empty bytes", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"truncated end", good.substr(0, good.size() - 10)},
      {"bad checksum", flipped},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    seed();
    const auto before = snapshot();
    auto r = store().Install(meta(), bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("failed to extract addon: ")) << r.error().message();
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(InstallTest, EntryPermissionBitsAreKept) {
  ASSERT_OK(store().Install(meta(), buildZip({{"A/run.sh", "#!/bin/sh\n", 0100755}, {"A/ro.txt", "r", 0100444}})));
  struct stat st {};
  ASSERT_EQ(::stat((addons() / "A" / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100u);
  ASSERT_EQ(::stat((addons() / "A" / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

// Files and folders are created with the entry's permission bits, and, like
// every file the process creates, those pass through the umask: an archive
// made on Windows (or by libzip's defaults) says 0666/0777, which must not
// leave world-writable addon code behind.
TEST_F(InstallTest, EntryPermissionBitsPassThroughTheUmask) {
  struct Case {
    const char* name;
    uint32_t mode;  // 0: libzip's default attributes
    unsigned want;
  };
  const std::vector<Case> cases = {
      {"A/", 040777, 0755}, {"A/open.lua", 0100666, 0644}, {"A/run.sh", 0100777, 0755},
      {"A/default.lua", 0, 0644}, {"A/ro.txt", 0100444, 0444}, {"B/", 0, 0755},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back({c.name, "x", c.mode});
  const mode_t old = ::umask(022);
  auto r = store().Install(meta(), buildZip(entries));
  ::umask(old);
  ASSERT_OK(r);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    ASSERT_EQ(::stat((addons() / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
  }
}

TEST_F(InstallTest, NoActiveContextIsRefused) {
  LocalStore s(dir.path(), dir / "config.json");
  auto r = s.Install(meta(), buildZip({{"A/A.txt", "a"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("failed to extract addon: "));
}

TEST_F(InstallTest, UpdateAddonMetadataRewritesTheFile) {
  auto s = store();
  ASSERT_OK(s.Install(meta(), buildZip({{"A/A.txt", "## Title: A\n"}})));
  auto listed = s.ListInstalled();
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  domain::Addon a = (*listed)[0];
  a.Metadata.Ignored = true;
  ASSERT_OK(s.UpdateAddonMetadata(a));
  std::string text = readFile(addons() / "A" / "velkor.json");
  EXPECT_NE(text.find("\"ignored\": true"), std::string::npos) << text;
  a.Metadata.Ignored = false;
  ASSERT_OK(s.UpdateAddonMetadata(a));
  EXPECT_EQ(readFile(addons() / "A" / "velkor.json").find("ignored"), std::string::npos);
  // Only the metadata is stored, not the listing's other fields.
  EXPECT_EQ(readFile(addons() / "A" / "velkor.json").find("installed_path"), std::string::npos);

  domain::Addon gone = a;
  gone.InstalledPath = (addons() / "Gone").string();
  EXPECT_FALSE(s.UpdateAddonMetadata(gone).has_value());
}

TEST_F(InstallTest, RemoveByFolderOrFirstFolderWithTheID) {
  writeFile(addons() / "Hand" / "Hand.txt", "## Title: Hand\n");
  writeFile(addons() / "Junk" / "notes.md", "not an addon");
  writeFile(addons() / "Multi1" / "velkor.json", R"({"id": "777"})");
  writeFile(addons() / "Multi2" / "velkor.json", R"({"id": "777"})");
  auto s = store();

  ASSERT_OK(s.Remove("Hand"));  // unmanaged, by folder name
  EXPECT_FALSE(stdfs::exists(addons() / "Hand"));

  ASSERT_OK(s.Remove("777"));  // only the first folder in name order
  EXPECT_FALSE(stdfs::exists(addons() / "Multi1"));
  EXPECT_TRUE(stdfs::exists(addons() / "Multi2"));

  for (const char* missing : {"Junk", "multi2", "nothing", "../Multi2"}) {
    SCOPED_TRACE(missing);
    auto r = s.Remove(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::string("addon not found with id or folder name: ") + missing);
  }
  EXPECT_TRUE(stdfs::exists(addons() / "Junk"));
  EXPECT_TRUE(stdfs::exists(addons() / "Multi2"));
}

}  // namespace
}  // namespace velkor::store
