// Installing archives, rewriting metadata and removing addon folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/json.h"
#include "base/owned_temp.h"
#include "domain/types.h"
#include "platform/rename.h"
#include "store/store.h"
#include "store/zip_archive.h"
#include "platform/file_id.h"
#include "platform/files.h"
#include "support/host.h"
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
using testing::withDeclaredSize;

// Fixture whose paths all hang off one temporary folder: the AddOns folder sits two levels down,
// in "live". Staging folders are made in "live" beside AddOns, so the checks look at that parent
// and not at AddOns alone. GoogleTest builds a new fixture for each test, but not for each round
// of a loop inside a test. That is why looping tests call seed() again or remove the AddOns folder
// first.
class InstallTest : public ::testing::Test {
 protected:
  stdfs::path game() const { return dir / "live"; }
  stdfs::path addons() const { return game() / "AddOns"; }
  // Each call builds a new store over the same paths, so nothing held in a store object carries
  // over from one installation to the next. What a second call sees of the first has to come from
  // disk.
  LocalStore store() const { return LocalStore(dir.path(), dir / "config.json", addons().string(), "Live"); }
  // InstallDate is left unset because the installation stamps it. A test that compares whole
  // records must copy the stored date in first. The default ID is also part of the JSON prefix
  // that the extraction test expects, so the two must change together.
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
  // Must run before snapshot(), so that the "before" picture holds a managed addon (Existing), a
  // folder without metadata (A) and a file beside AddOns. Calling it again rewrites the same
  // contents, which lets each round of a table test start from the same files.
  void seed() const {
    writeFile(addons() / "Existing" / "Existing.txt", "## Title: Existing\n");
    writeFile(addons() / "Existing" / "velkor.json", R"({"id": "1"})");
    writeFile(addons() / "A" / "old.lua", "-- old");
    writeFile(game() / "AddOnSettings.txt", "#Version 1\n");
  }


  // An update over an installed copy: checked by the test below.
  void updateKeepsOldFiles() {
    // Version 1 brings two files that the version 2 archive below lacks, one at the top of the
    // folder and one nested, so keeping old files is tested at both depths.
    ASSERT_OK(store().Install(meta(), buildZip({{"A/A.txt", "## Title: A\n## Version: 1\n"}, {"A/old.lua", "-- v1"},
                                                {"A/Libs/L/L.lua", "-- lib v1"}})));
    // The identity is taken before the update, since it can't be recovered afterwards. Comparing
    // it later tells a kept file from a fresh copy with equal text.
    const auto oldId = platform::fileIdentity(addons() / "A" / "old.lua");
    ASSERT_TRUE(oldId.has_value());
    // This file comes from no archive, so it survives only if the update carries over what is
    // really in the folder and not just what the previous archive listed.
    writeFile(addons() / "A" / "notes.txt", "the player's notes");
    AddonMetadata v2 = meta();
    v2.Version = "2.0";
    ASSERT_OK(store().Install(v2, buildZip({{"A/A.txt", "## Title: A\n## Version: 2\n"}, {"A/new.lua", "-- v2"}})));
    EXPECT_EQ(readFile(addons() / "A" / "A.txt"), "## Title: A\n## Version: 2\n");
    EXPECT_EQ(readFile(addons() / "A" / "new.lua"), "-- v2");
    EXPECT_EQ(readFile(addons() / "A" / "old.lua"), "-- v1");
    EXPECT_EQ(readFile(addons() / "A" / "Libs" / "L" / "L.lua"), "-- lib v1");
    EXPECT_EQ(readFile(addons() / "A" / "notes.txt"), "the player's notes");
    auto stored = json::decode<AddonMetadata>(readFile(addons() / "A" / "velkor.json"));
    ASSERT_OK(stored);
    EXPECT_EQ(stored->Version, "2.0");
    // An equal index means the name still refers to the same data on disk, so the file was linked
    // into the new folder. A copy would pass the text checks above but get a new index.
    const auto keptId = platform::fileIdentity(addons() / "A" / "old.lua");
    ASSERT_TRUE(keptId.has_value());
    EXPECT_EQ(keptId->index, oldId->index);
    // Linking gives the data a second name for as long as the replaced folder exists. A count of 2
    // here would mean that the old folder is still lying somewhere.
    EXPECT_EQ(testing::hostLinkCount(addons() / "A" / "old.lua"), 1u);  // the old copy is gone
    for (const auto& e : stdfs::directory_iterator(game())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".velkor-install-")) << e.path();
    }
  }

  TempDir dir;
};

// Checks the files, the metadata text and its decoded fields, and then the listing built from
// them. The archive has a nested folder with a manifest of its own (A/Libs/L), which must not get
// a velkor.json; only A and B do.
TEST_F(InstallTest, ExtractsEveryFolderAndMarksTopLevelFoldersOnly) {
  auto zip = buildZip({{"A/A.txt", "## Title: A\n"}, {"A/Libs/L/L.txt", "## Title: L\n"}, {"B/B.txt", "## Title: B\n"}});
  auto s = store();
  // Taken in milliseconds before the installation as a lower bound for InstallDate. A date stored
  // in seconds would be about a thousand times smaller and fail the comparison below.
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
    // Pins the exact layout of the file: two-space indentation, the ID first and, by the next
    // check, no newline at the end. Decoding alone would accept any layout.
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \"1234\",")) << text;
    EXPECT_NE(text.back(), '\n');
    auto stored = json::decode<AddonMetadata>(text);
    ASSERT_OK(stored);
    EXPECT_GE(stored->InstallDate, before);
    AddonMetadata expected = meta();
    // The date can't be known in advance, so it is copied from the stored record. The equality
    // check then covers all the other fields at once.
    expected.InstallDate = stored->InstallDate;
    EXPECT_EQ(*stored, expected);
    platform::FileInfo st;
    ASSERT_EQ(platform::followInfo(addons() / top / "velkor.json", st), 0);
    EXPECT_EQ(st.mode & 0777, 0644u);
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
  // The archive names the folder A itself as well as files in it. An entry for a folder that
  // already exists must neither fail nor empty it, so old.lua stays although the archive doesn't
  // have it.
  ASSERT_OK(store().Install(meta(), buildZip({{"A/", ""}, {"A/A.txt", "## Title: A 2\n"}, {"A/new.lua", "-- new"}})));
  EXPECT_EQ(readFile(addons() / "A" / "A.txt"), "## Title: A 2\n");
  EXPECT_EQ(readFile(addons() / "A" / "new.lua"), "-- new");
  EXPECT_EQ(readFile(addons() / "A" / "old.lua"), "-- old");
  EXPECT_EQ(readFile(addons() / "Existing" / "velkor.json"), R"({"id": "1"})");
}

TEST_F(InstallTest, PathsThatStayInsideAreAllowed) {
  // Names are judged by where they end up, not by whether they contain "..". "A/../A2/x.txt" steps
  // into A and out again, which gives A2/x.txt, and "./C/c.txt" gives C/c.txt.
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
  // Despite its name, the function also returns files at the top level. A caller that wants to put
  // metadata into each result must first check that it is a folder; here there is none, so no
  // velkor.json is written.
  auto tops = getZipTopLevelDirs(buildZip({{"readme.txt", "hello"}}));
  ASSERT_OK(tops);
  EXPECT_EQ(*tops, std::vector<std::string>{"readme.txt"});
}

TEST_F(InstallTest, TopLevelNamesComeFromFilesAndFoldersWithoutDuplicates) {
  // A is named by its own entry and by a file in it but must come back once. B has no entry of its
  // own and is known only from the path B/b/c.txt. The result is sorted before comparing, so the
  // test doesn't depend on the order of the names.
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
  // Folder entries don't count as content, so an archive of empty folders gets the same refusal as
  // one with no entries. Neither may create the folder A, which the snapshot comparison would
  // show.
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
  // All but one of the cases put a harmless entry first, so an installer that wrote files while
  // still checking names would leave Good behind and fail the snapshot comparison. From AddOns,
  // "A/../../evil.txt" goes into A, back out, and up into "live". "A/../C:/evil.txt" only shows
  // its drive letter once resolved, so checking the raw start of a name isn't enough. Mode 0120777
  // marks an entry as a symbolic link whose data is the link's target. The last two cases collide
  // with files that seed() made.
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
      {"drive letter once resolved", {{"Good/Good.txt", "g"}, {"A/../C:/evil.txt", "e"}},
       "failed to extract addon: illegal file path in archive: A/../C:/evil.txt"},
      // Names Windows cannot store as they are, refused on every system.
      {"device name", {{"Good/Good.txt", "g"}, {"Good/CON", "e"}},
       "failed to extract addon: illegal file path in archive: Good/CON"},
      {"device name with an extension", {{"Good/Good.txt", "g"}, {"Good/nul.lua", "e"}},
       "failed to extract addon: illegal file path in archive: Good/nul.lua"},
      {"device folder", {{"Good/Good.txt", "g"}, {"Com1/x.txt", "e"}},
       "failed to extract addon: illegal file path in archive: Com1/x.txt"},
      {"printer", {{"Good/Good.txt", "g"}, {"Good/LPT9.txt", "e"}},
       "failed to extract addon: illegal file path in archive: Good/LPT9.txt"},
      {"trailing dot", {{"Good/Good.txt", "g"}, {"Good/evil.", "e"}},
       "failed to extract addon: illegal file path in archive: Good/evil."},
      {"trailing space", {{"Good/Good.txt", "g"}, {"Good /x.txt", "e"}},
       "failed to extract addon: illegal file path in archive: Good /x.txt"},
      {"data stream", {{"Good/Good.txt", "g"}, {"Good/Good.txt:hidden", "e"}},
       "failed to extract addon: illegal file path in archive: Good/Good.txt:hidden"},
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
    // Taken after seed() and before the installation, in every round. The comparison covers the
    // parent of AddOns too, so a staging folder left behind by a refused archive also fails the
    // test.
    const auto before = snapshot();
    auto r = store().Install(meta(), buildZip(c.entries));
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      EXPECT_TRUE(r.error().message().starts_with("failed to extract addon: ")) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(snapshot(), before);
    // The snapshot covers only "live", so the places above it and outside the temporary folder
    // need checks of their own.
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
  // The search works because both entries are stored uncompressed, so the run of x appears in the
  // archive as it is. Without this check a failed search would go unnoticed: npos + 50 wraps round
  // to 49, and the next line would change some byte near the start instead.
  ASSERT_NE(at, std::string::npos);
  flipped[at + 50] = 'y';
  // "truncated end" drops 10 bytes, which cuts into the end-of-central-directory record (at least
  // 22 bytes long) while leaving the entries' data whole. "bad checksum" keeps every length as it
  // was, so the damage can only show once the second entry's data has been read.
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

// An addon folder (or a folder inside it) that is a link, typically to an
// author's working copy, is never written through: the installation is
// refused naming the link, and the link and its target stay as they were.
TEST_F(InstallTest, InstallingThroughASymbolicLinkIsRefused) {
  // The links' targets lie outside "live", so snapshot() doesn't cover them. They get a snapshot
  // of their own in each round below.
  const stdfs::path work = dir / "work";
  writeFile(work / "A" / "A.txt", "## Title: my working copy\n");
  writeFile(work / "Libs" / "L.lua", "-- mine");
  struct Case {
    std::string label;
    std::function<void()> make;
    std::string link;  // relative to the AddOns folder
  };
  // The same archive is installed over a link at three depths: the addon folder, a folder in it,
  // and a single file. The error must name the link itself, so the second case expects A/Libs and
  // not A/Libs/L.lua.
  const std::vector<Case> cases = {
      {"addon folder", [&] { stdfs::create_directory_symlink(work / "A", addons() / "A"); }, "A"},
      {"folder inside",
       [&] {
         writeFile(addons() / "A" / "A.txt", "## Title: A 1\n");
         stdfs::create_directory_symlink(work / "Libs", addons() / "A" / "Libs");
       },
       "A/Libs"},
      {"file", [&] {
         writeFile(addons() / "A" / "A.txt", "## Title: A 1\n");
         stdfs::create_symlink(work / "Libs" / "L.lua", addons() / "A" / "main.lua");
       },
       "A/main.lua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous round's links. remove_all deletes a symbolic link without following it,
    // so the working copy stays whole for the next case.
    stdfs::remove_all(addons());
    stdfs::create_directories(addons());
    c.make();
    const auto before = snapshot();
    const auto workBefore = snapshotTree(work);
    auto r = store().Install(
        meta(), buildZip({{"A/A.txt", "## Title: A 2\n"}, {"A/Libs/L.lua", "-- new"}, {"A/main.lua", "-- new"}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "failed to extract addon: refusing to install through symbolic link: " + (addons() / c.link).string());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(snapshotTree(work), workBefore);
    // Looks at the link and not at what it points to. A real folder or file put in the link's
    // place would be a change even if it held the same contents.
    EXPECT_TRUE(stdfs::is_symlink(addons() / c.link));
  }
}

// Sizes are checked before anything is written, and the data actually
// unpacked is counted against what an entry declares.
TEST_F(InstallTest, ArchivesPastTheSizeLimitsAreRefusedBeforeWriting) {
  // Zeros compress to very little, so the archive stays small while it unpacks to 200000 bytes.
  const std::string zeros(200000, '\0');
  const std::string normal = buildZip({{"Bomb/Bomb.txt", "## Title: Bomb\n"}, {"Bomb/data.bin", zeros}});
  std::vector<ZipEntry> many;
  for (int i = 0; i < 30; ++i) many.push_back({"Many/f" + std::to_string(i) + ".lua", "x"});
  struct Case {
    std::string label;
    std::string bytes;
    std::optional<ArchiveLimits> limits;
    std::optional<uint64_t> freeSpace;
    std::string error;  // a part of the message
  };
  // 0xF0000000 is 4026531840 bytes, or 3.75 GB in units of 1024, printed as 3.8. The entry
  // declaring 1000 bytes passes the check on declared sizes and is caught only while its 200000
  // bytes are unpacked. The entry limit is set with room for 1 MB, so 30 one-byte files can exceed
  // only the count. For free space, 200000 bytes of data and 15 of manifest make 195.3 KB, against
  // 100000 bytes, or 97.7 KB.
  const std::vector<Case> cases = {
      {"declares 3.75 GB", withDeclaredSize(normal, "Bomb/data.bin", 0xF0000000u), {}, {},
       "archive is too large: it unpacks to more than 2.0 GB (entry Bomb/data.bin declares 3.8 GB)"},
      {"holds more than it declares", withDeclaredSize(normal, "Bomb/data.bin", 1000), {}, {},
       "archive entry Bomb/data.bin holds more data than the 1000 bytes it declares"},
      {"too many entries", buildZip(many), ArchiveLimits{.maxEntries = 20, .maxUnpackedBytes = 1 << 20}, {},
       "archive has too many entries: 30 (at most 20 are allowed)"},
      {"more than the free space", normal, {}, uint64_t{100000},
       "not enough free space for " + addons().string() + ": the archive unpacks to 195.3 KB, 97.7 KB are free"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    seed();
    const auto before = snapshot();
    setArchiveLimitsForTesting(c.limits);
    if (c.freeSpace) setFreeSpaceForTesting([&](const stdfs::path&) { return c.freeSpace; });
    auto r = store().Install(meta(), c.bytes);
    // Both overrides outlive the call, so they are reset before the first ASSERT, which would
    // leave the test on failure and let them reach later tests. The free-space function also
    // refers to the loop's current case and must not be called after this round.
    setArchiveLimitsForTesting(std::nullopt);
    setFreeSpaceForTesting({});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("failed to extract addon: ")) << r.error().message();
    EXPECT_EQ(snapshot(), before);
  }
}

// Names are read once: back-slashes separate, "./" is the folder itself, and
// the top-level folders that get a metadata file are those the files went to.
TEST_F(InstallTest, ArchiveShapesGiveTheSameFoldersToEveryStep) {
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::vector<std::string> managed;
  };
  // In the "mixed" case "A/./y/../z.lua" comes down to A/z.lua, and a back-slash name lands in the
  // same folder A as the others. It has to stay the last case, because the check after the loop
  // reads A/z.lua and every round begins by removing the AddOns folder.
  const std::vector<Case> cases = {
      {"back-slashes only", {{"A\\A.txt", "## Title: A\n"}, {"A\\Libs\\L.lua", "l"}}, {"A"}},
      {"dot folder entries", {{"./", ""}, {"./A/", ""}, {"./A/A.txt", "## Title: A\n"}, {".\\B\\B.txt", "## Title: B\n"}},
       {"A", "B"}},
      {"mixed", {{"A/A.txt", "## Title: A\n"}, {"A\\x.lua", "x"}, {"A/./y/../z.lua", "z"}}, {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the AddOns folder itself and not only its contents, so each round also shows that an
    // installation creates it when it is missing.
    stdfs::remove_all(addons());
    auto s = store();
    ASSERT_OK(s.Install(meta(), buildZip(c.entries)));
    // A file here would mean that "./" had been taken for a top-level folder of its own.
    EXPECT_FALSE(stdfs::exists(addons() / "velkor.json"));
    std::vector<std::string> managed;
    for (const auto& e : stdfs::directory_iterator(addons())) {
      if (stdfs::exists(e.path() / "velkor.json")) managed.push_back(e.path().filename().string());
      // Outside Windows a back-slash is an ordinary character in a file name, so an unconverted
      // "A\A.txt" would appear as one oddly named file directly in AddOns.
      EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
    }
    std::sort(managed.begin(), managed.end());
    EXPECT_EQ(managed, c.managed);
    auto listed = s.ListInstalled();
    ASSERT_OK(listed);
    for (const auto& a : *listed) EXPECT_EQ(a.Status, "installed") << a.InstalledPath;
    // The names given to callers must match the folders that really got metadata, or the two would
    // disagree about what an archive installed.
    auto tops = getZipTopLevelDirs(buildZip(c.entries));
    ASSERT_OK(tops);
    std::sort(tops->begin(), tops->end());
    EXPECT_EQ(*tops, c.managed);
  }
  EXPECT_EQ(readFile(addons() / "A" / "z.lua"), "z");
}

// Messages name the place in the user's AddOns folder, not the hidden
// staging folder the files are prepared in.
TEST_F(InstallTest, ErrorsNameTheAddOnsFolder) {
  // The archive conflicts with itself: A/x is a file and then also the folder of y.lua. The
  // failure therefore doesn't depend on anything already installed, and its message has to be
  // turned back into the path under AddOns.
  auto r = store().Install(meta(), buildZip({{"A/x", "file"}, {"A/x/y.lua", "y"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().find(".velkor-install-"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find((addons() / "A" / "x").string()), std::string::npos) << r.error().message();
}

// An update replaces the addon folder as a whole: the new files and the new
// metadata together, with the old files the archive lacks kept as links to
// the same data (no copy).
TEST_F(InstallTest, UpdateSwitchesTheWholeFolderAndKeepsOldFilesWithoutCopies) {
  // With one exchange, and with the two renames of file systems without it.
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    stdfs::remove_all(addons());
    platform::disableExchangeForTesting(!exchange);
    // A failed ASSERT in the helper returns only from the helper, so the reset on the next line
    // still runs and the switch doesn't leak into other tests.
    updateKeepsOldFiles();
    platform::disableExchangeForTesting(false);
  }
}

// What a killed installation left is cleaned by the next one: its staging
// folder goes, and an addon folder it had moved aside (on file systems that
// cannot exchange folders) comes back. A running installation's staging
// folder and its half-written metadata are left alone.
TEST_F(InstallTest, TheNextInstallationRemovesWhatADeadOneLeft) {
  // Leftovers are told apart by the process number in their names. It must belong to no running
  // process, or the folder would count as one still in use.
  const std::string dead = std::to_string(testing::deadPid());
  const stdfs::path leftover = game() / (".velkor-install-" + dead + "-abcdef");
  writeFile(leftover / "new" / "B" / "B.txt", "## Title: B half new\n");
  writeFile(leftover / "old" / "C" / "C.txt", "## Title: C\n");  // C's only copy
  writeFile(leftover / "old" / "A" / "A.txt", "## Title: A aside\n");
  writeFile(addons() / "A" / "A.txt", "## Title: A installed\n");
  // The name comes out as ".velkor.json.tmp-", the dead process's number and a suffix: metadata
  // that was cut off while being written. An update normally keeps files the archive lacks, so
  // this one must be left out on purpose when B is replaced.
  writeFile(addons() / "B" / ("." + std::string("velkor.json.tmp-") + dead + "-ghijkl"), "{\"id\":");
  // The name becomes "..velkor-install-x". It contains the staging prefix but doesn't start with
  // it, and it lies inside AddOns, so the cleanup must not match it.
  writeFile(addons() / ("." + std::string(".velkor-install-") + "x"), "not ours");
  // Created by this process, which is alive, so the cleanup must pass over it. The variable owns
  // the folder and has to stay in scope until the check at the end.
  auto running = fs::OwnedTempDir::create(game(), ".velkor-install-");
  ASSERT_OK(running);

  // Only B is installed, so whatever happens to A and C is the work of the cleanup. C returns
  // because its place is empty, while the copy of A that was set aside goes, as an installed A is
  // there.
  ASSERT_OK(store().Install(meta(), buildZip({{"B/B.txt", "## Title: B\n"}})));
  EXPECT_FALSE(stdfs::exists(leftover));
  EXPECT_EQ(readFile(addons() / "C" / "C.txt"), "## Title: C\n");
  EXPECT_EQ(readFile(addons() / "A" / "A.txt"), "## Title: A installed\n");  // its place was not empty
  EXPECT_EQ(readFile(addons() / "B" / "B.txt"), "## Title: B\n");
  for (const auto& e : stdfs::directory_iterator(addons() / "B")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".velkor.json.tmp-")) << e.path();
  }
  EXPECT_TRUE(stdfs::exists(running->path()));
  EXPECT_TRUE(stdfs::exists(addons() / "..velkor-install-x"));
}

TEST_F(InstallTest, EntryPermissionBitsAreKept) {
  ASSERT_OK(store().Install(meta(), buildZip({{"A/run.sh", "#!/bin/sh\n", 0100755}, {"A/ro.txt", "r", 0100444}})));
  platform::FileInfo st;
  // Read-only survives everywhere; the execute bit only where files have one.
  ASSERT_EQ(platform::followInfo(addons() / "A" / "ro.txt", st), 0);
  EXPECT_EQ(st.mode & 0222, 0u);
  if (!testing::hostHasUnixModes()) return;
  ASSERT_EQ(platform::followInfo(addons() / "A" / "run.sh", st), 0);
  EXPECT_EQ(st.mode & 0100, 0100u);
}

// Files and folders are created with the entry's permission bits, and, like
// every file the process creates, those pass through the umask: an archive
// made on Windows (or by libzip's defaults) says 0666/0777, which must not
// leave world-writable addon code behind.
TEST_F(InstallTest, EntryPermissionBitsPassThroughTheUmask) {
  if (!testing::hostHasUnixModes()) GTEST_SKIP() << "no umask and no permission bits of their own on this system";
  struct Case {
    const char* name;
    uint32_t mode;  // 0: libzip's default attributes
    unsigned want;
  };
  // The umask 022 takes away the write bits of group and others: 0666 becomes 0644 and 0777
  // becomes 0755, while 0444 has none of them and stays. Mode 0 must end as 0644 for a file and
  // 0755 for a folder.
  const std::vector<Case> cases = {
      {"A/", 040777, 0755}, {"A/open.lua", 0100666, 0644}, {"A/run.sh", 0100777, 0755},
      {"A/default.lua", 0, 0644}, {"A/ro.txt", 0100444, 0444}, {"B/", 0, 0755},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back({c.name, "x", c.mode});
  // The umask belongs to the whole process, so it is restored right after the installation and
  // before ASSERT_OK can leave the test.
  const mode_t old = ::umask(022);
  auto r = store().Install(meta(), buildZip(entries));
  ::umask(old);
  ASSERT_OK(r);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileInfo st;
    ASSERT_EQ(platform::followInfo(addons() / c.name, st), 0);
    EXPECT_EQ(st.mode & 0777, c.want);
  }
}

TEST_F(InstallTest, NoActiveContextIsRefused) {
  // Built without an AddOns folder and context name, unlike the fixture's store(). The
  // installation has no target and must report that with the usual prefix.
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
  // A false flag is left out of the file altogether, so the check looks for the missing key and
  // not for a value of false.
  a.Metadata.Ignored = false;
  ASSERT_OK(s.UpdateAddonMetadata(a));
  EXPECT_EQ(readFile(addons() / "A" / "velkor.json").find("ignored"), std::string::npos);
  // Only the metadata is stored, not the listing's other fields.
  EXPECT_EQ(readFile(addons() / "A" / "velkor.json").find("installed_path"), std::string::npos);

  domain::Addon gone = a;
  // The folder to write to comes from InstalledPath and not from the ID, which is still that of
  // the installed addon. A folder that doesn't exist must give an error.
  gone.InstalledPath = (addons() / "Gone").string();
  EXPECT_FALSE(s.UpdateAddonMetadata(gone).has_value());
}

// Removal by ID takes every folder the addon's archive made (each carries the
// ID); removal by folder name takes that one folder.
TEST_F(InstallTest, RemoveByIDTakesEveryFolderOfTheAddonAndByNameOneFolder) {
  struct Case {
    std::string label, text;
    std::vector<std::string> gone;  // the other folders stay
    std::string error;
  };
  // IDs are tried before folder names: "8" is both the ID stored in Eight and the name of another
  // folder, and only Eight goes. "velkor:Foo" differs from the stored ID velkor:foo by one
  // letter's case and matches nothing. "multi2" must be refused even where the file system ignores
  // case, so the name can't be checked simply by asking whether the path exists.
  const std::vector<Case> cases = {
      {"ID of a three-folder archive", "777", {"Multi1", "Multi2", "Multi3"}},
      {"folder name of one of them", "Multi2", {"Multi2"}},
      {"unmanaged folder by name", "Hand", {"Hand"}},
      {"ID wins over a folder of that name", "8", {"Eight"}},
      {"the ID's letter case matters", "velkor:Foo", {}, "addon not found with id or folder name: velkor:Foo"},
      {"a folder that is not an addon", "Junk", {}, "addon not found with id or folder name: Junk"},
      {"a path", "../Multi2", {}, "addon not found with id or folder name: ../Multi2"},
      {"the folder name's letter case matters", "multi2", {}, "addon not found with id or folder name: multi2"},
  };
  // Has to name every folder created in the loop below, since a folder missing from this list
  // could be removed without the test noticing.
  const std::vector<std::string> all = {"8", "Eight", "Foo", "Hand", "Junk", "Multi1", "Multi2", "Multi3"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stdfs::remove_all(addons());
    // Hand has a manifest named after its folder but no velkor.json, so it can be removed by name
    // only. Junk has neither, which is why it doesn't count as an addon.
    writeFile(addons() / "Hand" / "Hand.txt", "## Title: Hand\n");
    writeFile(addons() / "Junk" / "notes.md", "not an addon");
    for (const char* m : {"Multi1", "Multi2", "Multi3"}) writeFile(addons() / m / "velkor.json", R"({"id": "777"})");
    writeFile(addons() / "Eight" / "velkor.json", R"({"id": "8"})");
    writeFile(addons() / "8" / "8.txt", "## Title: Eight\n");
    writeFile(addons() / "Foo" / "velkor.json", R"({"id": "velkor:foo"})");

    auto r = store().Remove(c.text);
    if (c.error.empty()) {
      ASSERT_OK(r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
    for (const auto& f : all) {
      // Each folder is checked both ways, so removing too much fails the test just as removing too
      // little does. In the refused cases the list is empty and all the folders must still be
      // there.
      const bool removed = std::find(c.gone.begin(), c.gone.end(), f) != c.gone.end();
      EXPECT_EQ(stdfs::exists(addons() / f), !removed) << f;
    }
  }
}

}  // namespace
}  // namespace velkor::store
