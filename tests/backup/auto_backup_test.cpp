// Automatic backups (when they are due, names, the unchanged-folder skip,
// pruning) and restores of chosen addons only.
#include "backup/auto_backup.h"

#include <chrono>
#include <set>

#include "backup/backup.h"
#include "backup_support.h"
#include "base/crypto.h"
#include "platform/file_id.h"

namespace velkor::backup {
namespace {

using namespace testsupport;
using velkor::testing::FileSizeLimit;
using velkor::testing::readFile;
using velkor::testing::TempDir;
using velkor::testing::TempHome;
using velkor::testing::writeFile;
using Trigger = AutoBackupTrigger;
using Kind = AutoBackupOutcome::Kind;

SystemClock::time_point at(int64_t secondsSinceEpoch) {
  return SystemClock::time_point(std::chrono::seconds(secondsSinceEpoch));
}

TEST(AutoBackupPolicy, WhichSettingBacksUpOnWhichTrigger) {
  const auto now = at(1'800'000'000);
  const std::optional<SystemClock::time_point> none, hourAgo = now - std::chrono::hours(1),
                                                     dayAgo = now - std::chrono::hours(24);
  struct Case {
    std::string_view setting;
    Trigger trigger;
    std::optional<SystemClock::time_point> newest;
    bool due;
  };
  const std::vector<Case> cases = {
      // Off (also empty or unknown): only restores and explicit scheduled runs.
      {"off", Trigger::ProgramStart, none, false},
      {"off", Trigger::Timer, none, false},
      {"off", Trigger::BeforeChange, none, false},
      {"", Trigger::ProgramStart, none, false},
      {"hourly", Trigger::BeforeChange, none, false},
      {"off", Trigger::BeforeRestore, hourAgo, true},
      {"off", Trigger::Scheduled, hourAgo, true},
      // At program start.
      {"startup", Trigger::ProgramStart, hourAgo, true},
      {"startup", Trigger::Timer, dayAgo, false},
      {"startup", Trigger::BeforeChange, none, false},
      // Daily: at start and on the timer once the newest is a day old.
      {"daily", Trigger::ProgramStart, none, true},
      {"daily", Trigger::ProgramStart, hourAgo, false},
      {"daily", Trigger::Timer, hourAgo, false},
      {"daily", Trigger::Timer, dayAgo, true},
      {"daily", Trigger::Scheduled, hourAgo, false},
      {"daily", Trigger::Scheduled, dayAgo, true},
      {"daily", Trigger::BeforeChange, dayAgo, false},
      // Before every update run and profile apply.
      {"before_changes", Trigger::BeforeChange, hourAgo, true},
      {"before_changes", Trigger::ProgramStart, none, false},
      {"before_changes", Trigger::Timer, none, false},
      // A restore always backs up first.
      {"daily", Trigger::BeforeRestore, hourAgo, true},
      {"startup", Trigger::BeforeRestore, hourAgo, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutoBackupDue(c.setting, c.trigger, c.newest, now), c.due)
        << c.setting << " trigger " << static_cast<int>(c.trigger) << " newest " << c.newest.has_value();
  }
}

TEST(AutoBackupPolicy, NamesAreToTheSecondAndNeverTaken) {
  const auto now = SystemClock::now();
  std::vector<std::string> taken;
  std::set<std::string> seen;
  for (int i = 0; i < 12; ++i) {
    std::string n = AutoBackupName(now, taken);
    EXPECT_TRUE(IsAutoBackupName(n)) << n;
    EXPECT_TRUE(seen.insert(n).second) << "repeated " << n;
    taken.push_back(n);
  }
  std::string stamp = formatCompactLocal(now);
  stamp[8] = '-';
  EXPECT_EQ(taken[0], "auto-" + stamp + ".zip");
  EXPECT_EQ(taken[1], "auto-" + stamp + "_2.zip");
  EXPECT_EQ(taken[11], "auto-" + stamp + "_12.zip");

  for (std::string_view n : {"auto-20270104-204512.zip", "auto-20270104-204512_3.zip"}) {
    EXPECT_TRUE(IsAutoBackupName(n)) << n;
  }
  for (std::string_view n : {"savedvars_20270104_204512.zip", "auto-weekly.zip", "auto-20270104-2045.zip",
                             "auto-20270104-204512_0.zip", "auto-20270104-204512_x.zip", "auto-20270104-204512-2.zip",
                             "Auto-20270104-204512.zip", "auto-20270104-204512.zip.zip"}) {
    EXPECT_FALSE(IsAutoBackupName(n)) << n;
  }
}

TEST(AutoBackupPolicy, PruningKeepsManualBackupsAndTheNewestAutomaticOnes) {
  std::vector<BackupMeta> list;
  for (int i = 0; i < 6; ++i) {
    list.push_back({"auto-20270101-00000" + std::to_string(i) + ".zip", 10, at(1'000 + i)});
  }
  list.push_back({"weekly.zip", 10, at(1)});          // manual and the oldest of all
  list.push_back({"savedvars_x.zip", 10, at(5'000)});  // manual and the newest
  // Two within one second: the counter orders them.
  list.push_back({"auto-20270101-000010.zip", 10, at(2'000)});
  list.push_back({"auto-20270101-000010_2.zip", 10, at(2'000)});

  EXPECT_EQ(AutoBackupsToPrune(list, 3),
            (std::vector<std::string>{"auto-20270101-000000.zip", "auto-20270101-000001.zip",
                                      "auto-20270101-000002.zip", "auto-20270101-000003.zip",
                                      "auto-20270101-000004.zip"}));
  EXPECT_EQ(AutoBackupsToPrune(list, 1).back(), "auto-20270101-000010.zip");
  EXPECT_EQ(AutoBackupsToPrune(list, 0).size(), 7u) << "at least one stays";
  EXPECT_TRUE(AutoBackupsToPrune(list, 10).empty());
  // The backup being restored stays even when it is the oldest.
  auto protectedOne = AutoBackupsToPrune(list, 2, "auto-20270101-000000.zip");
  EXPECT_EQ(protectedOne.size(), 5u);
  EXPECT_EQ(protectedOne.front(), "auto-20270101-000001.zip");
}

class AutoBackups : public ::testing::Test {
 protected:
  TempHome home;
  TempDir root;
  velkor::testing::FakeConfigStorer store = makeStore(root.path());
  stdfs::path sv = root.path() / "live" / "SavedVariables";
  stdfs::path backups = root.path() / "backups" / "Main";
  Manager mgr = NewManager(store);

  std::vector<std::string> autoNames() {
    std::vector<std::string> out;
    if (!stdfs::exists(backups)) return out;
    for (const auto& n : listNames(backups)) {
      if (IsAutoBackupName(n)) out.push_back(n);
    }
    return out;
  }
};

TEST_F(AutoBackups, UnchangedFolderIsSkippedAndOnlyOldAutomaticBackupsArePruned) {
  store.config().AutoBackup = "startup";
  writeSavedVariables(sv);
  ASSERT_OK(mgr.CreateBackup("manual"));
  const auto now = SystemClock::now();
  AutoBackupOptions opts{now, ""};

  auto first = mgr.RunAutoBackup(Trigger::ProgramStart, opts);
  ASSERT_OK(first);
  EXPECT_EQ(first->kind, Kind::Created);
  EXPECT_EQ(readZip(readFile(backups / first->Filename)).size(), readZip(readFile(backups / "manual.zip")).size());

  // Nothing changed: no second archive, even though a manual one exists.
  auto again = mgr.RunAutoBackup(Trigger::ProgramStart, opts);
  ASSERT_OK(again);
  EXPECT_EQ(again->kind, Kind::Unchanged);
  EXPECT_EQ(again->Filename, first->Filename);
  EXPECT_EQ(autoNames().size(), 1u);

  // Same size, other content counts as a change (CRC-32).
  std::string text = readFile(sv / "Azurah.lua");
  text[10] = text[10] == 'x' ? 'y' : 'x';
  writeFile(sv / "Azurah.lua", text);
  std::vector<std::string> made = {first->Filename};
  for (int i = 0; i < 3; ++i) {
    auto r = mgr.RunAutoBackup(Trigger::ProgramStart, opts);  // same second every time
    ASSERT_OK(r);
    EXPECT_EQ(r->kind, Kind::Created);
    made.push_back(r->Filename);
    writeFile(sv / "a.lua", "edit " + std::to_string(i));
  }
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size()) << "names collide";
  EXPECT_EQ(autoNames().size(), 4u);
  // Keeping two: the newest two automatic ones stay, the manual one is never pruned.
  store.config().AutoBackupKeep = 2;
  auto pruned = mgr.RunAutoBackup(Trigger::ProgramStart, opts);
  ASSERT_OK(pruned);
  EXPECT_EQ(pruned->kind, Kind::Created);
  made.push_back(pruned->Filename);
  EXPECT_EQ(pruned->Pruned, (std::vector<std::string>{made[0], made[1], made[2]}));
  std::vector<std::string> newestTwo = {made[3], made[4]};
  std::sort(newestTwo.begin(), newestTwo.end());
  EXPECT_EQ(autoNames(), newestTwo);
  EXPECT_TRUE(stdfs::exists(backups / "manual.zip"));

  // A manual backup may not take an automatic backup's name (pruning would
  // take it for one).
  auto lookalike = mgr.CreateBackup("auto-20270101-000000");
  ASSERT_FALSE(lookalike);
  EXPECT_EQ(lookalike.error().message(),
            "backup names of the form auto-<date>-<time> are kept for automatic backups: choose another name");
  ASSERT_OK(mgr.CreateBackup("auto-weekly"));

  // Off: program start makes none.
  store.config().AutoBackup = "off";
  writeFile(sv / "a.lua", "off edit");
  auto off = mgr.RunAutoBackup(Trigger::ProgramStart, opts);
  ASSERT_OK(off);
  EXPECT_EQ(off->kind, Kind::NotDue);
  EXPECT_EQ(autoNames().size(), 2u);
}

TEST_F(AutoBackups, DailyWaitsADayAndAnEmptyFolderMakesNone) {
  store.config().AutoBackup = "daily";
  auto empty = mgr.RunAutoBackup(Trigger::Timer);
  ASSERT_OK(empty);
  EXPECT_EQ(empty->kind, Kind::NoFiles);
  EXPECT_FALSE(stdfs::exists(sv)) << "nothing is created";

  writeSavedVariables(sv);
  auto first = mgr.RunAutoBackup(Trigger::Timer);
  ASSERT_OK(first);
  ASSERT_EQ(first->kind, Kind::Created);
  writeFile(sv / "a.lua", "changed");
  auto soon = mgr.RunAutoBackup(Trigger::Timer);
  ASSERT_OK(soon);
  EXPECT_EQ(soon->kind, Kind::NotDue);
  // A day later (the backup's time moved back) the change is backed up.
  stdfs::last_write_time(backups / first->Filename,
                         stdfs::last_write_time(backups / first->Filename) - std::chrono::hours(25));
  auto later = mgr.RunAutoBackup(Trigger::Timer);
  ASSERT_OK(later);
  EXPECT_EQ(later->kind, Kind::Created);
  EXPECT_EQ(autoNames().size(), 2u);
}

// Every file of the folder with the SHA-256 of its contents.
std::map<std::string, std::string> hashes(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, data] : snapshot(dir)) {
    auto h = crypto::sha256(data);
    out[rel] = h ? std::string(h->begin(), h->end()) : "?";
  }
  return out;
}

// The file's identity on disk (inode, or the file index on Windows).
uint64_t inode(const stdfs::path& p) {
  auto id = platform::fileIdentity(p);
  return id ? id->index : 0;
}

TEST_F(AutoBackups, RestoringChosenAddonsChangesOnlyTheirFiles) {
  writeFile(sv / "Azurah.lua", "Azurah = old");
  writeFile(sv / "MapPins.lua", "MapPins = old");
  writeFile(sv / "Gone.lua", "Gone = in the backup only");
  writeFile(sv / "Folder" / "Part.lua", "part old");
  ASSERT_OK(mgr.CreateBackup("snap"));

  writeFile(sv / "Azurah.lua", "Azurah = new and longer");
  writeFile(sv / "MapPins.lua", "MapPins = new");
  stdfs::remove(sv / "Gone.lua");
  writeFile(sv / "Folder" / "Part.lua", "part new");
  writeFile(sv / "Folder" / "Extra.lua", "extra");
  writeFile(sv / "Local.lua", "only here");
  stdfs::permissions(sv / "MapPins.lua", stdfs::perms(0600));
  const auto before = hashes(sv);
  const uint64_t mapPins = inode(sv / "MapPins.lua");
  const auto mapPinsTime = stdfs::last_write_time(sv / "MapPins.lua");

  auto r = mgr.RestoreBackupAddons("snap.zip", {"azurah", "Gone", "Folder"});
  ASSERT_OK(r);
  EXPECT_EQ(r->Restored, 3);  // Azurah.lua, Gone.lua, Folder/Part.lua
  EXPECT_EQ(r->Removed, 1);   // Folder/Extra.lua
  EXPECT_TRUE(IsAutoBackupName(r->SafetyBackup)) << r->SafetyBackup;

  auto after = hashes(sv);
  EXPECT_EQ(readFile(sv / "Azurah.lua"), "Azurah = old");
  EXPECT_EQ(readFile(sv / "Gone.lua"), "Gone = in the backup only");
  EXPECT_EQ(readFile(sv / "Folder" / "Part.lua"), "part old");
  EXPECT_FALSE(stdfs::exists(sv / "Folder" / "Extra.lua"));
  // The others are untouched: same bytes, same file, same mode and time.
  EXPECT_EQ(after.at("MapPins.lua"), before.at("MapPins.lua"));
  EXPECT_EQ(after.at("Local.lua"), before.at("Local.lua"));
  EXPECT_EQ(inode(sv / "MapPins.lua"), mapPins);
  EXPECT_EQ(stdfs::status(sv / "MapPins.lua").permissions(), stdfs::perms(0600));
  EXPECT_EQ(stdfs::last_write_time(sv / "MapPins.lua"), mapPinsTime);
  EXPECT_EQ(listNames(sv.parent_path()), (std::vector<std::string>{"SavedVariables"})) << "no leftovers";

  // The automatic backup holds the folder as it was before the restore.
  auto back = mgr.RestoreBackup(r->SafetyBackup);
  ASSERT_OK(back);
  EXPECT_EQ(hashes(sv), before);
}

TEST_F(AutoBackups, AChosenNameWithoutFilesOrASafetyBackupThatFailsChangesNothing) {
  writeFile(sv / "Azurah.lua", "old");
  ASSERT_OK(mgr.CreateBackup("snap"));
  writeFile(sv / "Azurah.lua", "new");
  const auto before = snapshot(sv);

  auto typo = mgr.RestoreBackupAddons("snap.zip", {"Azurah", "Azura"});
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().message(), "no files of addon \"Azura\" in the backup or the SavedVariables folder");
  for (const auto& bad : std::vector<std::vector<std::string>>{{}, {"../x"}, {""}}) {
    EXPECT_FALSE(mgr.RestoreBackupAddons("snap.zip", bad));
  }
  EXPECT_EQ(snapshot(sv), before);
  EXPECT_TRUE(autoNames().empty());

  // The backup of the current folder cannot be written (a full disk, as far
  // as the writer can tell; the current folder holds a large file that does
  // not compress): no restore. Only where a file-size limit can stand in for
  // the full disk.
  if (!FileSizeLimit::supported()) return;
  std::string noise(256 * 1024, '\0');
  uint32_t x = 12345;
  for (auto& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  writeFile(sv / "Big.lua", noise);
  const auto withBig = snapshot(sv);
  {
    FileSizeLimit limit(64 * 1024);
    auto full = mgr.RestoreBackup("snap.zip");
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().message().starts_with("failed to back up the current SavedVariables before restoring: "))
        << full.error().message();
  }
  EXPECT_EQ(snapshot(sv), withBig);
  EXPECT_TRUE(autoNames().empty());
}

// A real SavedVariables folder: choosing one addon restores only its file.
TEST_F(AutoBackups, PartialRestoreOfARealSavedVariablesFolder) {
  VELKOR_FIXTURE_OR_SKIP(fixture, "savedvariables/mczolton-ESO-Preferences-2023/SavedVariables");
  stdfs::create_directories(sv);
  for (const auto& e : stdfs::directory_iterator(fixture)) {
    stdfs::copy_file(e.path(), sv / e.path().filename());
    stdfs::permissions(sv / e.path().filename(), stdfs::perms(0644));
  }
  ASSERT_OK(mgr.CreateBackup("real"));
  for (const auto& e : stdfs::directory_iterator(sv)) writeFile(e.path(), readFile(e.path()) + "\n-- edited\n");
  const auto edited = hashes(sv);
  auto r = mgr.RestoreBackupAddons("real.zip", {"MapPins"});
  ASSERT_OK(r);
  EXPECT_EQ(r->Restored, 1);
  const auto after = hashes(sv);
  for (const auto& [rel, h] : edited) {
    if (rel == "MapPins.lua") {
      EXPECT_EQ(readFile(sv / rel), readFile(fixture / rel));
    } else {
      EXPECT_EQ(after.at(rel), h) << rel;
    }
  }
}

}  // namespace
}  // namespace velkor::backup
