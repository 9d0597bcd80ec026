/*
 * Runs a backup manager against a throwaway home, configuration and SavedVariables tree, and
 * checks the archives it writes, lists and restores, including what remains on disk after a
 * failure. Most tests write a folder, back it up, change it, restore it and compare snapshots
 * taken before and after. The local storage class, the folder archiver and the time parser are
 * also driven directly. Error texts are compared exactly or by prefix, so rewording a message in
 * the backup code breaks tests here.
 */
#include "backup/backup.h"

#include <re2/re2.h>

#include <fstream>
#include <set>
#include <thread>

#include "backup/archive.h"
#include "backup/storage.h"
#include "backup_support.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/owned_temp.h"
#include "support/zip_builder.h"

namespace velkor::backup {
namespace {

using namespace testsupport;
using velkor::testing::readFile;
using velkor::testing::TempDir;
using velkor::testing::TempHome;
using velkor::testing::writeFile;

// Gives each test a fresh tree: live/SavedVariables beside the configured AddOns path, and
// backups/Main for the active context. Members are initialised in the order they are declared, so
// root must come before the store and the paths, and the store before the manager built on it.
class BackupManager : public ::testing::Test {
 protected:
  // Stands in for the user's home folder, so the default backup path below .velkor resolves inside
  // a temporary folder.
  TempHome home;
  TempDir root;
  velkor::testing::FakeConfigStorer store = makeStore(root.path());
  stdfs::path sv = root.path() / "live" / "SavedVariables";
  stdfs::path backups = root.path() / "backups" / "Main";
  // The manager sees later edits to the store: tests change store.config() or the active context
  // after this point and expect the next call to follow.
  Manager mgr = NewManager(store);
};

// Checks order, types, modes, times and compression of the archive by reading it back through
// libzip. The order is that of a folder walk and not of sorted full paths: as whole strings
// "a.lua" comes before "a/nested.lua", because '.' is 0x2E and '/' is 0x2F, but the walk compares
// "a" with "a.lua" and finishes the folder first.
TEST_F(BackupManager, ArchiveHoldsTheFolderInSortedWalkOrderWithTimesAndModes) {
  auto files = writeSavedVariables(sv);
  stdfs::permissions(sv / "ZO_Pregame.lua", stdfs::perms(0600));
  // This is the only sub-folder in the tree, so the check in the folder branch below can expect
  // 0750 for every entry ending in "/".
  stdfs::permissions(sv / "a", stdfs::perms(0750));
  // A known modification time, older than the test run.
  auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  stdfs::last_write_time(sv / "Azurah.lua", old);

  ASSERT_OK(mgr.CreateBackup("weekly"));
  auto entries = readZip(readFile(backups / "weekly.zip"));
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  // Byte order: upper case before lower case, "a" before "a.lua", each folder
  // before its contents, the root itself absent.
  EXPECT_EQ(names, (std::vector<std::string>{"Azurah.lua", "Ravalox'QuestTracker.lua", "ZO_Pregame.lua", "a/",
                                             "a/nested.lua", "a.lua", "empty.lua"}));
  // Folders must be stored without compression and without data, files must be deflated, and both
  // must carry their Unix file type in the mode, not just the permission bits.
  for (auto& e : entries) {
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
    if (e.name.back() == '/') {
      EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
      EXPECT_TRUE(S_ISDIR(e.mode)) << e.name;
      EXPECT_EQ(e.mode & 0777, 0750u);
      EXPECT_EQ(e.data, "");
    } else {
      EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
      EXPECT_TRUE(S_ISREG(e.mode)) << e.name;
      EXPECT_EQ(e.data, files.at(e.name)) << e.name;
    }
    if (e.name == "ZO_Pregame.lua") {
      EXPECT_EQ(e.mode & 0777, 0600u);
    }
    if (e.name == "Azurah.lua") {
      // The file clock may count from another epoch than Unix time, so the value goes through
      // to_sys before it is compared with the entry's time_t.
      auto want = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::file_clock::to_sys(old).time_since_epoch())
                      .count();
      // The classic zip time field counts in steps of two seconds, hence the tolerance.
      EXPECT_NEAR(static_cast<double>(e.mtime), static_cast<double>(want), 2.0);
    }
  }
  // A standard archive for other tools as well.
  EXPECT_EQ(velkor::testing::runCommand("unzip -tqq '" + (backups / "weekly.zip").string() + "'"), 0);
}

// Compresses the same folder once in parallel chunks and once as a single piece. The chunked
// result must unpack to the identical text and be less than 2% larger.
TEST(BackupArchive, LargeFilesSplitIntoChunksStayOneStreamAndMatchASerialBuild) {
  TempDir dir;
  std::string big;
  // Node records as a gathering addon keeps them: varied numbers, so the text
  // compresses like real data and not like a repeated line.
  uint32_t seed = 12345;
  // A linear congruential generator on uint32_t, where overflow wraps by definition. The fixed
  // seed keeps the data repeatable from run to run.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
  big = "HarvestMap_SavedVariables =\n{\n";
  // At 700000 bytes or more, the file spans at least 11 chunks of 64 KiB (700000 / 65536 is about
  // 10.7), so chunk borders fall inside it many times.
  while (big.size() < 700000) {
    big += fmt::format("    [{}] = \"{:.6f},{:.6f},{}\",\n", rnd() % 100000, (rnd() % 1000000) / 1e6,
                       (rnd() % 1000000) / 1e6, rnd() % 40);
  }
  big += "}\n";
  writeFile(dir / "sv/HarvestMap.lua", big);
  writeFile(dir / "sv/small.lua", "x = {}\n");
  ArchiveOptions parallel;
  parallel.threads = 4;
  parallel.chunkSize = 64 * 1024;  // many chunks for the one file
  auto a = zipFolder(dir / "sv", parallel);
  ASSERT_OK(a);
  ArchiveOptions serial;
  serial.threads = 1;
  // A chunk of 1 GiB is far larger than the file, so the serial build never splits it and gives
  // the size to compare against.
  serial.chunkSize = size_t(1) << 30;
  auto b = zipFolder(dir / "sv", serial);
  ASSERT_OK(b);
  auto ea = readZip(*a);
  ASSERT_EQ(ea.size(), 2u);
  EXPECT_EQ(ea[0].data, big);
  EXPECT_EQ(ea[1].data, "x = {}\n");
  // Chunks primed with the previous 32 KiB compress nearly as well as one stream.
  EXPECT_LT(static_cast<double>(a->size()), static_cast<double>(b->size()) * 1.02);
}

// An empty name asks for a generated one with date and time; any other name gets ".zip" unless it
// already ends so. That ending is matched by case, which is why "weekly.ZIP" becomes
// "weekly.ZIP.zip".
TEST_F(BackupManager, ArchiveNames) {
  writeSavedVariables(sv);
  struct Case {
    std::string given;
    std::string pattern;
  } cases[] = {
      {"", R"(savedvars_\d{8}_\d{6}\.zip)"},
      {"weekly", R"(weekly\.zip)"},
      {"weekly.ZIP", R"(weekly\.ZIP\.zip)"},
      {"before patch.zip", R"(before patch\.zip)"},
  };
  for (const auto& c : cases) {
    // Emptying the folder before each case leaves exactly one name to look at afterwards.
    stdfs::remove_all(backups);
    ASSERT_OK(mgr.CreateBackup(c.given));
    auto names = listNames(backups);
    ASSERT_EQ(names.size(), 1u) << c.given;
    EXPECT_TRUE(RE2::FullMatch(names[0], c.pattern)) << c.given << " -> " << names[0];
  }
}

// A name Windows cannot hold is refused before anything is written, on every
// system (archives move between systems and through the cloud backends),
// while an existing archive of such a name stays readable where it exists.
TEST_F(BackupManager, NewArchiveNamesWindowsCannotHoldAreRefused) {
  writeSavedVariables(sv);
  auto svBefore = snapshot(sv);
  struct Case {
    std::string given;
    std::string message;
  } cases[] = {
      {"CON", "invalid backup file name: \"CON.zip\": \"CON\" is a device name on Windows"},
      {"nul.zip", "invalid backup file name: \"nul.zip\": \"nul\" is a device name on Windows"},
      {"com1", "invalid backup file name: \"com1.zip\": \"com1\" is a device name on Windows"},
      {"before patch?", "invalid backup file name: \"before patch?.zip\": it holds one of the characters "
                        "< > : \" | ? *, which Windows does not allow in names"},
      {"12:30", "invalid backup file name: \"12:30.zip\": it holds one of the characters "
                "< > : \" | ? *, which Windows does not allow in names"},
      {"Aux", "invalid backup file name: \"Aux.zip\": \"Aux\" is a device name on Windows"},
  };
  // The messages quote the name with ".zip" already added, so "CON" is reported as "CON.zip",
  // while the device name is shown as the user typed it. Device names match in any letter case, as
  // "nul" and "Aux" show.
  for (const auto& c : cases) {
    auto r = mgr.CreateBackup(c.given);
    ASSERT_FALSE(r) << c.given;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
  }
  // The backup folder was never made before the loop, so its absence shows that the refusal comes
  // before the storage folder is created.
  EXPECT_FALSE(stdfs::exists(backups)) << "nothing may be written";
  EXPECT_EQ(snapshot(sv), svBefore);
  // A device name counts only when it is the whole name before the extension: "con-notes" merely
  // begins with one and is allowed.
  EXPECT_OK(ValidateNewBackupName("con-notes.zip"));
  EXPECT_OK(ValidateNewBackupName("savedvars_20270104_235959.zip"));
}

// Generated names have one-second resolution: backups made within one second
// never replace each other.
TEST_F(BackupManager, BackupsWithinOneSecondKeepDistinctNames) {
  writeSavedVariables(sv);
  stdfs::remove_all(backups);
  // The three calls normally fall within the same second, so they ask for the same generated name
  // and the later ones need a counter.
  for (int i = 0; i < 3; ++i) ASSERT_OK(mgr.CreateBackup(""));
  auto names = listNames(backups);
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  // An archive that replaced another would leave fewer than three files. More than three are
  // allowed for.
  EXPECT_GE(names.size(), 3u);
  for (const auto& n : names) EXPECT_TRUE(RE2::FullMatch(n, R"(savedvars_\d{8}_\d{6}(_\d+)?\.zip)")) << n;

  // The counter starts at 2 and takes the first free number: with savedvars_1.zip and
  // savedvars_1_2.zip present, the next is savedvars_1_3.zip. A name that is not taken comes back
  // unchanged.
  std::vector<BackupMeta> existing = {{"savedvars_1.zip", 1, {}}, {"savedvars_1_2.zip", 1, {}}};
  EXPECT_EQ(uniqueArchiveName("savedvars_1.zip", existing), "savedvars_1_3.zip");
  EXPECT_EQ(uniqueArchiveName("savedvars_2.zip", existing), "savedvars_2.zip");
}

// Of the seven things put in the folder four are listed. CAPS.ZIP fails the case-sensitive
// extension, notes.txt has another one, and folder.zip is a directory.
TEST_F(BackupManager, ListsNewestFirstAndOnlyZipFiles) {
  writeFile(backups / "old.zip", "a");
  writeFile(backups / "new.zip", "bb");
  writeFile(backups / "same1.zip", "c");
  writeFile(backups / "same2.zip", "c");
  writeFile(backups / "CAPS.ZIP", "x");
  writeFile(backups / "notes.txt", "x");
  stdfs::create_directories(backups / "folder.zip");
  auto now = stdfs::file_time_type::clock::now();
  stdfs::last_write_time(backups / "old.zip", now - std::chrono::hours(48));
  stdfs::last_write_time(backups / "new.zip", now);
  // Two archives share one time, so their order relative to each other is left open and they are
  // compared as a set below.
  stdfs::last_write_time(backups / "same1.zip", now - std::chrono::hours(24));
  stdfs::last_write_time(backups / "same2.zip", now - std::chrono::hours(24));

  auto list = mgr.ListBackups();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].Filename, "new.zip");
  EXPECT_EQ((*list)[0].Size, 2);
  std::set<std::string> middle = {(*list)[1].Filename, (*list)[2].Filename};
  EXPECT_EQ(middle, (std::set<std::string>{"same1.zip", "same2.zip"}));
  EXPECT_EQ((*list)[3].Filename, "old.zip");

  nlohmann::ordered_json j = (*list)[0];
  // The first 32 characters cover the filename and size fields up to the opening quote of the next
  // key, which pins both the key names and their order in the JSON.
  EXPECT_EQ(j.dump().substr(0, 32), R"({"filename":"new.zip","size":2,")");
  EXPECT_TRUE(RE2::PartialMatch(j["created_at"].get<std::string>(), R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)"));
}

// Walks through the choice of backend: a local folder per context when no cloud provider is set,
// and otherwise a provider that must be configured first. The steps build on each other, since
// each leaves its changes in the store for the next.
TEST_F(BackupManager, StorageChoiceAndLocations) {
  // Default folder below the home folder, per context; "Default" without one.
  store.config().BackupPath.clear();
  auto p = mgr.GetBackupPath();
  ASSERT_OK(p);
  EXPECT_EQ(*p, (home.path() / ".velkor" / "backups" / "Main").string());
  // With no active context the folder is named "Default", so backups still have a place of their
  // own.
  store.setActive("");
  p = mgr.GetBackupPath();
  ASSERT_OK(p);
  EXPECT_EQ(*p, (home.path() / ".velkor" / "backups" / "Default").string());
  auto loc = mgr.GetStorageLocation();
  ASSERT_OK(loc);
  EXPECT_EQ(loc->kind, "local");
  EXPECT_EQ(loc->location, *p);
  EXPECT_TRUE(stdfs::is_directory(*p));  // the local backend creates its folder

  for (const char* cloud : {"s3", "gdrive"}) {
    store.config().CloudProvider = cloud;
    auto r = mgr.GetBackupPath();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cloud providers do not have a local backup directory");
  }
  store.config().CloudProvider = "s3";
  // Both cloud backends fail here on missing settings, each with its own message.
  auto s = mgr.getStorage();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "S3 bucket not configured");
  store.config().CloudProvider = "gdrive";
  s = mgr.getStorage();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "google drive is not authenticated");

  // A configuration that cannot be read is reported as such, even though the provider set above
  // would fail as well.
  store.failGetConfig(true);
  auto r = mgr.ListBackups();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read config: config unreadable");
}

// A context name edited into the settings file by hand that would name
// another folder: no backup operation uses it as a path element, for the
// local folder and the cloud prefixes alike, and nothing is written outside.
TEST_F(BackupManager, ContextNamesThatAreNotPlainNamesAreRefused) {
  writeSavedVariables(sv);
  for (const std::string& name :
       std::vector<std::string>{"../../../escape", "/tmp/abs", "a/b", "..", ".", "a\\b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    // The context is registered under the bad name, so the refusal comes from the name itself and
    // not from a context that cannot be found.
    store.config().Contexts[name] = store::Context{name, (root.path() / "live" / "AddOns").string(), ""};
    store.setActive(name);
    // The empty provider means local storage. The name is also refused for cloud providers, where
    // the context would become part of the object prefix.
    for (const char* provider : {"", "s3", "gdrive"}) {
      store.config().CloudProvider = provider;
      auto r = mgr.CreateBackup("");
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(ErrorKind::InvalidArgument)) << r.error().message();
      EXPECT_NE(r.error().message().find("invalid context name"), std::string::npos) << r.error().message();
      EXPECT_FALSE(mgr.ListBackups().has_value());
    }
    // A cloud provider makes GetBackupPath fail on its own account, so the provider is cleared to
    // let the context name be the reason.
    store.config().CloudProvider.clear();
    EXPECT_FALSE(mgr.GetBackupPath().has_value());
  }
  // Nothing appeared beside or above the backup folder.
  EXPECT_FALSE(stdfs::exists(root.path() / "escape"));
  EXPECT_FALSE(stdfs::exists(root.path().parent_path() / "escape"));
  // The backup root itself must not exist: even the local backend, which creates its folder when
  // opened, was stopped before that.
  EXPECT_FALSE(stdfs::exists(root.path() / "backups"));
}

TEST_F(BackupManager, SavedVariablesFolderErrors) {
  // Missing folder: the system's text after the step.
  auto r = mgr.CreateBackup("x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to zip SavedVariables: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos) << r.error().message();

  // An explicit SavedVariables path takes precedence over the folder beside AddOns.
  store.config().Contexts["Main"].SavedVariablesPath = (root.path() / "elsewhere").string();
  auto p = mgr.getSavedVariablesPath();
  ASSERT_OK(p);
  EXPECT_EQ(*p, root.path() / "elsewhere");

  // Replaces the whole context, which also drops the path set above. With no AddOns path either,
  // there is nothing to derive the folder from.
  store.config().Contexts["Main"] = store::Context{"Main", "", ""};
  r = mgr.CreateBackup("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "SavedVariables path is not configured");

  store.setActive("Gone");
  r = mgr.CreateBackup("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "active context not found: Gone");
}

// A restore makes the folder equal to the archive instead of merging into it: edited files go
// back, deleted ones return and added ones disappear.
TEST_F(BackupManager, RestoreReplacesTheFolderWithTheArchive) {
  auto files = writeSavedVariables(sv);
  ASSERT_OK(mgr.CreateBackup("snap"));
  auto before = snapshot(sv);
  // Play on: change, add and remove files.
  writeFile(sv / "Azurah.lua", "changed");
  writeFile(sv / "NewAddon.lua", "new = {}");
  writeFile(sv / "newdir/x.lua", "x");
  stdfs::remove(sv / "a/nested.lua");

  ASSERT_OK(mgr.RestoreBackup("snap.zip"));
  // Snapshots list folders too, with a closing "/", so a leftover empty "newdir" would show as a
  // difference.
  EXPECT_EQ(snapshot(sv), before);
  EXPECT_FALSE(stdfs::exists(sv / "NewAddon.lua"));
  // No staging or old folders are left beside it.
  EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"}));

  // A missing SavedVariables folder is created by the restore.
  stdfs::remove_all(sv);
  ASSERT_OK(mgr.RestoreBackup("snap.zip"));
  EXPECT_EQ(snapshot(sv), before);

  // A configured folder written with a closing "/" is the same folder.
  store.config().Contexts["Main"].SavedVariablesPath = sv.string() + "/";
  writeFile(sv / "NewAddon.lua", "new = {}");
  // For std::filesystem a path with a closing slash has an empty filename, and its parent is the
  // folder itself. Using the text as given would put the work folders inside SavedVariables
  // instead of beside it.
  ASSERT_OK(mgr.RestoreBackup("snap.zip"));
  EXPECT_EQ(snapshot(sv), before);
  EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"}));
}

TEST_F(BackupManager, FileNamesThatAreNotUtf8SurviveTheRoundTrip) {
  // Linux allows any bytes in a file name; such a name must neither make the
  // archive unreadable nor come back under another name.
  const std::string latin1 = "Caf\xe9.lua";
  // The byte 0xE9 followed by '.' is not valid UTF-8, so this name has to be carried as raw bytes.
  writeFile(sv / latin1, "latin1 = {}");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 'b'
  // and 'e' of "bersicht" would be read as part of \x9c.
  writeFile(sv / "\xc3\x9c" "bersicht.lua", "utf8 = {}");
  writeFile(sv / "plain.lua", "plain = {}");
  ASSERT_OK(mgr.CreateBackup("names"));
  auto before = snapshot(sv);
  EXPECT_EQ(velkor::testing::runCommand("unzip -tqq '" + (backups / "names.zip").string() + "' >/dev/null"), 0);

  writeFile(sv / "Later.lua", "later = {}");
  ASSERT_OK(mgr.RestoreBackup("names.zip"));
  EXPECT_EQ(snapshot(sv), before);
}

TEST_F(BackupManager, RestoresArchivesMadeByOtherTools) {
  writeSavedVariables(sv);
  auto want = snapshot(sv);
  // Neither zip nor the shell redirection creates missing folders, and no backup has been made yet
  // that would have done so.
  stdfs::create_directories(backups);
  // A plain archive and a streamed one (sizes in data descriptors after each entry).
  ASSERT_EQ(velkor::testing::runCommand("cd '" + sv.string() + "' && zip -r -q '" + (backups / "plain.zip").string() +
                                        "' . && zip -r -q - . > '" + (backups / "streamed.zip").string() + "'"),
            0);
  for (const char* name : {"plain.zip", "streamed.zip"}) {
    stdfs::remove_all(sv);
    // Starts each round from a folder that shares nothing with the archive, so a match with the
    // snapshot can only come from the restore.
    writeFile(sv / "Other.lua", "other");
    ASSERT_OK(mgr.RestoreBackup(name));
    EXPECT_EQ(snapshot(sv), want) << name;
  }
}

// Covers failures at two stages: archives that cannot be opened, and ones that open but break
// while being unpacked. In both the live folder must stay identical and no work folder may remain
// beside it.
TEST_F(BackupManager, DamagedArchiveOrFullDiskLeavesSavedVariablesUntouched) {
  writeSavedVariables(sv);
  ASSERT_OK(mgr.CreateBackup("good"));
  std::string good = readFile(backups / "good.zip");
  writeFile(sv / "Azurah.lua", "the player's current settings");
  writeFile(sv / "Current.lua", "current = {}");
  auto before = snapshot(sv);

  auto corruptMiddle = good;
  // Flip bytes inside the compressed data of the first file.
  for (size_t i = 60; i < 90; ++i) corruptMiddle[i] = static_cast<char>(corruptMiddle[i] ^ 0x5a);
  // Half an archive lacks the central directory, which sits at the end of a zip file, and so fails
  // on opening just as plain text does.
  struct Case {
    std::string name, bytes, wantPrefix;
  } cases[] = {
      {"truncated.zip", good.substr(0, good.size() / 2), "failed to open zip reader: "},
      {"garbage.zip", "this is not a zip archive at all, just text", "failed to open zip reader: "},
      {"corrupt.zip", corruptMiddle, "failed to restore backup: "},
      {"missing.zip", "", "failed to open zip reader: "},
  };
  for (const auto& c : cases) {
    if (c.name != "missing.zip") writeFile(backups / c.name, c.bytes);
    auto r = mgr.RestoreBackup(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix)) << c.name << ": " << r.error().message();
    EXPECT_EQ(snapshot(sv), before) << c.name;
    EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"})) << c.name;
  }

  // A disk that fills up while extracting.
  // (a limit on the size of files a process writes exists on Linux only)
  if (testing::FileSizeLimit::supported()) {
    // The first file, with its 40 settings, is longer than 1024 bytes, so it cannot be written out
    // in full under this limit.
    testing::FileSizeLimit limit(1024);
    auto r = mgr.RestoreBackup("good.zip");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("File too large"), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(snapshot(sv), before);
  EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"}));
}

// Entries that would land outside the folder are left out one by one, and the rest of the archive
// is still restored.
TEST_F(BackupManager, HostileArchiveEntriesAreNotWrittenOutside) {
  writeFile(sv / "keep.lua", "old");
  writeZip(backups / "hostile.zip", {{"../escaped.lua", "bad"},
                                     {"a/../../escaped2.lua", "bad"},
                                     {"/abs.lua", "inside"},
                                     {"link.lua", "/etc/passwd"},
                                     {"dir\\win.lua", "win"},
                                     {"good.lua", "good"}},
           {"link.lua"});
  auto r = mgr.RestoreBackup("hostile.zip");
  ASSERT_OK(r);
  // The two climbing entries, the absolute one and the link are left out, and counted.
  EXPECT_EQ(r->Skipped, 4);
  // The two restored files are good.lua and dir\win.lua. A backslash counts as a folder separator,
  // so the latter arrives as dir/win.lua.
  EXPECT_EQ(r->Restored, 2);
  EXPECT_FALSE(stdfs::exists(sv.parent_path() / "escaped.lua"));
  EXPECT_FALSE(stdfs::exists(root.path() / "escaped2.lua"));
  EXPECT_FALSE(stdfs::exists(sv / "link.lua"));
  EXPECT_FALSE(stdfs::exists(sv / "abs.lua"));
  EXPECT_FALSE(stdfs::exists("/abs.lua"));
  EXPECT_EQ(readFile(sv / "dir/win.lua"), "win");
  EXPECT_EQ(readFile(sv / "good.lua"), "good");
  EXPECT_FALSE(stdfs::exists(sv / "keep.lua"));  // not in the archive
}

// A backup with nothing restorable left is refused and the folder stays as
// it was; skipped entries are counted for the user.
TEST_F(BackupManager, RestoreWithNothingLeftToRestoreIsRefused) {
  writeSavedVariables(sv);
  const auto before = snapshot(sv);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> links;
    std::string error;
  };
  // Two ways to end up with nothing: entries that were all skipped, which the message counts, and
  // archives that hold no files in the first place. Folders alone do not count as content, since
  // replacing the live folder with empty ones would lose the user's settings.
  const std::vector<Case> cases = {
      {"climbing.zip",
       {{"../a.lua", "x"}, {"b/../../b.lua", "x"}, {"/abs.lua", "x"}, {"link.lua", "/etc/passwd"}},
       {"link.lua"},
       "failed to restore backup: nothing to restore: all 4 entries of the backup were skipped (paths outside the "
       "SavedVariables folder or links); the SavedVariables folder was left as it was"},
      {"folders.zip", {{"a/", ""}, {"b/", ""}}, {},
       "failed to restore backup: the backup holds no files; the SavedVariables folder was left as it was"},
      {"empty.zip", {}, {},
       "failed to restore backup: the backup holds no files; the SavedVariables folder was left as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hand-made record is 22 bytes long: the four-byte signature and 18 zero bytes, which
    // declare no entries, an empty directory and no comment.
    if (c.entries.empty()) {
      // libzip writes no file for an archive without entries: only the end record.
      writeFile(backups / c.name, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    } else {
      writeZip(backups / c.name, c.entries, c.links);
    }
    auto r = mgr.RestoreBackup(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(snapshot(sv), before);
    EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"}));
  }
}

TEST_F(BackupManager, RestoreOfAnArchivePastTheSizeLimitsWritesNothing) {
  writeSavedVariables(sv);
  const auto before = snapshot(sv);
  ASSERT_OK(mgr.CreateBackup("big"));
  std::string big = readFile(backups / "big.zip");
  // 0xF0000000 is 4026531840 bytes, above the default limit of 2 GiB (2147483648), so the declared
  // sizes alone are enough to refuse this archive before anything is unpacked.
  writeFile(backups / "bomb.zip", velkor::testing::withDeclaredSize(big, "Azurah.lua", 0xF0000000u));
  // Declares 10 bytes for a file that holds far more. The size check made beforehand passes, and
  // the error comes from the copy, which stops once the data runs past the declared size.
  writeFile(backups / "liar.zip", velkor::testing::withDeclaredSize(big, "Azurah.lua", 10));
  for (const char* name : {"bomb.zip", "liar.zip"}) {
    SCOPED_TRACE(name);
    auto r = mgr.RestoreBackup(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to restore backup: archive")) << r.error().message();
    EXPECT_EQ(snapshot(sv), before);
    EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"}));
  }
}

// A restore killed between moving the old folder aside and moving the new
// one in (where the file system cannot exchange folders) leaves no
// SavedVariables folder: the next restore or backup puts the old copy back
// before anything else, and removes what dead processes left.
TEST_F(BackupManager, LeftoversOfAKilledRestoreAreRepairedFirst) {
  writeSavedVariables(sv);
  const auto files = snapshot(sv);
  ASSERT_OK(mgr.CreateBackup("snap"));
  const std::string dead = std::to_string(velkor::testing::deadPid());
  const stdfs::path parent = sv.parent_path();
  // Rebuilds the state after such a kill: SavedVariables is gone and its content sits under a name
  // that carries the process id of a dead process.
  stdfs::rename(sv, parent / (".SavedVariables.old-" + dead + "-abcdef"));
  writeFile(parent / (".SavedVariables.restore-" + dead + "-ghijkl") / "half.lua", "half");
  // This work folder belongs to the running test process, so the cleanup must leave it alone. It
  // tells that folders are removed by whether their owner is alive and not by name alone.
  auto running = fs::OwnedTempDir::create(parent, ".SavedVariables.restore-");
  ASSERT_OK(running);

  ASSERT_OK(mgr.CreateBackup("after"));  // backs up the folder put back
  EXPECT_EQ(snapshot(sv), files);
  // The names are sorted by byte, so the one starting with '.' comes first.
  EXPECT_EQ(listNames(parent), (std::vector<std::string>{running->path().filename().string(), "SavedVariables"}));

  writeFile(sv / "extra.lua", "added later");
  // Restoring "after" shows that the backup was taken once the old folder was back in place, and
  // not from a missing or half-filled one.
  auto r = mgr.RestoreBackup("after.zip");
  ASSERT_OK(r);
  EXPECT_EQ(r->Skipped, 0);
  EXPECT_EQ(snapshot(sv), files);
}

TEST_F(BackupManager, HostileBackupNamesAreRefusedBeforeAnyFileIsTouched) {
  writeSavedVariables(sv);
  // The two victims lie where "../victim.zip" and "../../victim.zip" lead from backups/Main, so a
  // name that slipped through would read, overwrite or delete one of them.
  writeFile(root.path() / "backups" / "victim.zip", "someone else's file");
  writeFile(root.path() / "victim.zip", "another file");
  stdfs::create_directories(backups);
  auto svBefore = snapshot(sv);
  // The storage class is called directly as well, since it has to refuse such names by itself and
  // not rely on the manager.
  LocalStorage local(backups);
  for (const std::string& name : std::vector<std::string>{"../victim.zip", "../../victim.zip", "a/b.zip", "a\\b.zip", "..", ".", "/tmp/x.zip",
                           std::string("x\0.zip", 6)}) {
    // The message quotes the name exactly as given. For ".." this means that the check runs before
    // ".zip" is added, which would turn it into the harmless-looking "...zip".
    std::string want = "invalid backup file name: \"" + name + "\"";
    // Generic because the operations return different result types. A failed ASSERT leaves only
    // the lambda, so the remaining operations are still tried.
    auto check = [&](const auto& r, const char* op) {
      ASSERT_FALSE(r) << op << " " << name;
      EXPECT_EQ(r.error().message(), want) << op;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument) << op;
    };
    check(mgr.CreateBackup(name), "CreateBackup");
    check(mgr.RestoreBackup(name), "RestoreBackup");
    check(mgr.DeleteBackup(name), "DeleteBackup");
    check(local.Write(name, "data"), "Write");
    check(local.Delete(name), "Delete");
    auto rd = local.Read(name);
    ASSERT_FALSE(rd);
    EXPECT_EQ(rd.error().message(), want);
    // GetPath has no error to return, so a refused name yields an empty string.
    EXPECT_EQ(local.GetPath(name), "");
  }
  // An empty name is invalid here, although CreateBackup accepts one as a request for a generated
  // name. Leading dots are fine as long as the name as a whole is not "." or "..".
  EXPECT_FALSE(ValidateBackupName(""));
  EXPECT_OK(ValidateBackupName("savedvars_20260114_093005.zip"));
  EXPECT_OK(ValidateBackupName("..weekly.zip"));
  EXPECT_EQ(readFile(root.path() / "backups" / "victim.zip"), "someone else's file");
  EXPECT_EQ(readFile(root.path() / "victim.zip"), "another file");
  EXPECT_TRUE(listNames(backups).empty());
  EXPECT_EQ(snapshot(sv), svBefore);
}

// Exercises the local backend alone: overwriting, reading, permissions, a write that fails
// half-way, and deletion.
TEST(LocalStorage, WriteReadDeleteAndAFailedWriteKeepsTheOldArchive) {
  TempDir dir;
  auto st = NewLocalStorage(dir / "deep/backups/Main");
  ASSERT_OK(st);
  LocalStorage& s = **st;
  ASSERT_OK(s.Write("a.zip", "first"));
  ASSERT_OK(s.Write("a.zip", "second"));
  auto in = s.Read("a.zip");
  ASSERT_OK(in);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string got((std::istreambuf_iterator<char>(**in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "second");
  EXPECT_EQ(stdfs::status(dir / "deep/backups/Main/a.zip").permissions() & stdfs::perms::all, stdfs::perms(0644));
  EXPECT_EQ(s.GetPath("a.zip"), (dir / "deep/backups/Main/a.zip").string());

  // (a limit on the size of files a process writes exists on Linux only)
  if (testing::FileSizeLimit::supported()) {
    testing::FileSizeLimit limit(4096);
    // 100000 bytes cannot fit under the 4096-byte limit, so the write fails after the archive
    // "second" is already in place. The checks below expect that archive whole and no partial file
    // beside it.
    auto r = s.Write("a.zip", std::string(100000, 'z'));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to write backup data: ")) << r.error().message();
  }
  EXPECT_EQ(readFile(dir / "deep/backups/Main/a.zip"), "second");
  EXPECT_EQ(listNames(dir / "deep/backups/Main"), (std::vector<std::string>{"a.zip"}));

  ASSERT_OK(s.Delete("a.zip"));
  // Deleting a missing archive is an error of kind NotFound and not a silent success, so callers
  // can tell the two apart.
  auto r = s.Delete("a.zip");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
  EXPECT_FALSE(s.Read("a.zip"));

  // A regular file in place of a parent folder makes creating the directory fail whatever rights
  // the test runs with.
  writeFile(dir / "file", "x");
  auto bad = NewLocalStorage(dir / "file" / "sub");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to create backup directory: ")) << bad.error().message();
}

// Offsets are converted to UTC and fractions kept: 10:30:05.5+01:00 is 09:30:05.5Z, so its value
// is 500 ms above that of the first case.
TEST(BackupTimes, RFC3339) {
  struct Case {
    const char* text;
    int64_t millis;
  } ok[] = {
      {"2026-01-14T09:30:05Z", 1768383005000},
      {"2026-01-14T09:30:05.123Z", 1768383005123},
      {"2026-01-14T10:30:05.5+01:00", 1768383005500},
      {"1970-01-01T00:00:00Z", 0},
  };
  for (const auto& c : ok) {
    auto t = parseRFC3339(c.text);
    ASSERT_OK(t);
    EXPECT_EQ(toMillis(*t), c.millis) << c.text;
  }
  // A time without a zone is refused as well, since it would not name a definite moment; so are a
  // bare date and month 13.
  for (const char* bad : {"", "2026-01-14", "2026-13-14T09:30:05Z", "2026-01-14T09:30:05", "yesterday"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
  // Formatting and parsing again must keep the milliseconds.
  auto t = fromMillis(1768383005123);
  auto back = parseRFC3339(formatRFC3339Nano(t));
  ASSERT_OK(back);
  EXPECT_EQ(toMillis(*back), 1768383005123);
}

}  // namespace
}  // namespace velkor::backup
