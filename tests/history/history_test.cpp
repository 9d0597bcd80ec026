/*
 * Checks that changes to a game folder are recorded in a history and can be undone, redone and
 * rolled back exactly. Each fixture test works on real files in a temporary home, with the addon,
 * profile and backup managers recording into one journal. The usual course is to take a snapshot
 * of the tree, make a change through a manager, undo its entry and compare the tree again. Other
 * tests drive the journal directly with Begin and Complete to imitate interrupted, parallel or
 * unusual recordings. The rest covers retention limits, overlapping targets and refused names.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "base/json.h"
#include "history/history.h"
#include "manager/manager.h"
#include "platform/rename.h"
#include "profile/manager.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor::history {
namespace {

namespace stdfs = std::filesystem;
using domain::AddonMetadata;
using testing::FakeProvider;
using testing::TempHome;
using testing::writeFile;

// A game folder with AddOns, AddOnSettings.txt and SavedVariables, a real
// store over it, and the managers recording into one history.
class HistoryTest : public ::testing::Test {
 public:
  // Builds everything from nothing, because one test calls it repeatedly by hand. The folders and
  // config.json are written before the store that is given their paths.
  void SetUp() override {
    game = home.path() / "eso/live";
    addons = game / "AddOns";
    sv = game / "SavedVariables";
    stdfs::create_directories(addons);
    stdfs::create_directories(sv);
    base = home.configDir() / "Velkor";
    stdfs::create_directories(base);
    json::Json cfg = {{"default_context", "Live"},
                      {"contexts", {{"Live", {{"name", "Live"}, {"addon_path", addons.string()},
                                               {"saved_variables_path", ""}}}}}};
    writeFile(base / "config.json", cfg.dump());
    store = std::make_shared<store::LocalStore>(base, base / "config.json", addons.string(), "Live");
    // One journal serves all three managers, so their entries share one numbering and an undo can
    // see later changes made by another manager.
    journal = std::make_shared<Journal>(store, Journal::DefaultRoot(base));
    provider = std::make_shared<FakeProvider>();
    manager = manager::AddonManager::New(provider, store);
    manager->SetHistory(journal);
    profiles = profile::NewManager(store);
    profiles->SetHistory(journal);
    backups = std::make_shared<backup::Manager>(*store);
    backups->SetHistory(journal);

    // Installed: Foo 1.0 (two folders, one with many files), Bar unmanaged.
    offer("100", "Foo", "1.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 1.0\n"},
                                {"Foo/main.lua", "v1"},
                                {"Foo/old_only.lua", "gone in 2.0"},
                                {"FooLib/FooLib.txt", "## Title: FooLib\n"}});
    // Goes through the manager and therefore becomes entry 1, so the history is not empty when a
    // test starts. Bar and the files after it are written directly and leave no entry.
    ASSERT_OK(manager->Install("100"));
    writeFile(addons / "Bar/Bar.txt", "## Title: Bar\n## Version: 3\n");
    writeFile(game / "AddOnSettings.txt", "#Version 1\nFoo 1\nBar 1\n");
    writeFile(sv / "Foo.lua", "Foo_SV = { a = 1 }\n");
    writeFile(sv / "Foo.bak", "Foo_SV = { a = 0 }\n");
    writeFile(sv / "Other.lua", "Other = {}\n");
  }

  // Changes just what the provider has on offer, not what is installed. A second offer under the
  // same id replaces the first, so the next Install sees the new version.
  void offer(const std::string& id, const std::string& name, const std::string& version,
             const std::vector<std::pair<std::string, std::string>>& files) {
    provider->addons[id] = AddonMetadata{.ID = id, .Name = name, .Version = version};
    provider->archives[id] = testing::makeZip(files);
  }

  // Every file and folder of the game folder with its bytes (AddOns with
  // each velkor.json, AddOnSettings.txt, SavedVariables).
  std::vector<std::string> state() const { return testing::snapshotTree(game); }

  // The list has the newest entry first. An entry made by an undo counts as well, so call this
  // before undoing if the original change is wanted.
  Entry newest() const {
    auto all = journal->List();
    EXPECT_TRUE(all && !all->empty());
    return all->front();
  }

  // Declared first and therefore destroyed last, after the store, journal and managers that work
  // inside it.
  TempHome home;
  stdfs::path game, addons, sv, base;
  std::shared_ptr<store::LocalStore> store;
  std::shared_ptr<Journal> journal;
  std::shared_ptr<FakeProvider> provider;
  std::unique_ptr<manager::AddonManager> manager;
  std::unique_ptr<profile::Manager> profiles;
  std::shared_ptr<backup::Manager> backups;
};

// One row of the undo test. The tree is recorded between prepare and change, so undoing must lead
// back to what prepare left behind. Both functions get the fixture as an argument, which is why
// its members are public.
struct OperationCase {
  std::string name;
  std::string operation;  // as the entry records it
  std::function<void(HistoryTest&)> prepare;  // not recorded as the change under test
  std::function<void(HistoryTest&)> change;
};

TEST_F(HistoryTest, EveryOperationIsUndoneByteForByte) {
  // The second text can differ from the first, as several rows share one operation: three kinds of
  // removal are all recorded as "remove". Install is recorded under three names: "install" for a
  // new id, "update" for another version and "reinstall" for the same one.
  const std::vector<OperationCase> cases = {
      {"install", "install", [](HistoryTest&) {},
       [](HistoryTest& t) {
         t.offer("200", "Baz", "1", {{"Baz/Baz.txt", "## Title: Baz\n"}});
         ASSERT_OK(t.manager->Install("200"));
       }},
      {"update", "update", [](HistoryTest&) {},
       [](HistoryTest& t) {
         // Version 2.0 drops the folder FooLib and the file old_only.lua and adds FooNew. Undoing
         // must therefore bring files back and delete some as well.
         t.offer("100", "Foo", "2.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 2.0\n"},
                                       {"Foo/main.lua", "v2"},
                                       {"FooNew/FooNew.txt", "## Title: FooNew\n"}});
         ASSERT_OK(t.manager->Install("100"));
       }},
      {"reinstall", "reinstall", [](HistoryTest& t) { writeFile(t.addons / "Foo/main.lua", "edited by hand"); },
       [](HistoryTest& t) { ASSERT_OK(t.manager->Install("100")); }},
      {"remove", "remove", [](HistoryTest&) {}, [](HistoryTest& t) { ASSERT_OK(t.manager->Remove("100", false)); }},
      {"remove with SavedVariables", "remove", [](HistoryTest&) {},
       [](HistoryTest& t) { ASSERT_OK(t.manager->Remove("Foo", true)); }},
      {"remove unmanaged folder", "remove", [](HistoryTest&) {},
       [](HistoryTest& t) { ASSERT_OK(t.manager->Remove("Bar", false)); }},
      {"disable", "disable", [](HistoryTest&) {},
       [](HistoryTest& t) { ASSERT_OK(t.manager->SetAddonEnabled("Foo", false)); }},
      {"disable creates the settings file", "disable",
       [](HistoryTest& t) { stdfs::remove(t.game / "AddOnSettings.txt"); },
       [](HistoryTest& t) { ASSERT_OK(t.manager->SetAddonEnabled("Bar", false)); }},
      {"profile apply", "profile-apply",
       [](HistoryTest& t) {
         // The profile is saved while Foo is off, then the settings are turned round. Without
         // that, applying the profile would find nothing to change.
         writeFile(t.game / "AddOnSettings.txt", "#Version 1\nFoo 0\n");
         ASSERT_OK(t.profiles->SaveProfile("raid"));
         writeFile(t.game / "AddOnSettings.txt", "#Version 1\nFoo 1\nBar 0\n");
       },
       [](HistoryTest& t) {
         auto list = t.profiles->ListProfiles();
         ASSERT_OK(list);
         ASSERT_OK(t.profiles->ApplyProfile(list->front().ID));
       }},
      {"SavedVariables restore", "savedvars-restore",
       [](HistoryTest& t) {
         ASSERT_OK(t.backups->CreateBackup("before.zip"));
         // Changes one file and adds another after the backup, so the undo has to give back the
         // edited Foo.lua and still leave New.lua as it was before the restore.
         writeFile(t.sv / "Foo.lua", "Foo_SV = { a = 2 }\n");
         writeFile(t.sv / "New.lua", "New = {}\n");
       },
       [](HistoryTest& t) { ASSERT_OK(t.backups->RestoreBackup("before.zip")); }},
      {"link", "link",
       [](HistoryTest& t) { t.provider->addons["300"] = AddonMetadata{.ID = "300", .Name = "Bar", .Version = "3"}; },
       [](HistoryTest& t) { ASSERT_OK(t.manager->LinkUnmanagedAddon("Bar", "300")); }},
      {"link with conflict", "link", [](HistoryTest&) {},
       [](HistoryTest& t) { ASSERT_OK(t.manager->LinkUnmanagedWithConflict("Bar", "Bar", {})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework calls SetUp once per test, not per row, so the fixture is rebuilt by hand
    // here. The temporary home stays the same, and the game folder and the history have to be
    // deleted first, or one row would start with the files and entries of the row before.
    TearDown();
    stdfs::remove_all(home.path() / "eso");
    stdfs::remove_all(base / "history");
    SetUp();
    c.prepare(*this);
    const auto before = state();
    c.change(*this);
    const auto after = state();
    // A change that did nothing would make the comparison after the undo pass without proving
    // anything.
    ASSERT_NE(before, after);
    Entry e = newest();
    EXPECT_EQ(e.Operation, c.operation);
    EXPECT_EQ(e.State, state::Complete);

    auto undone = journal->Undo(e.ID, UndoMode::RefuseLater);
    ASSERT_OK(undone);
    // The undo returns the entries it made, one for each change undone.
    ASSERT_EQ(undone->size(), 1u);
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(journal->Get(e.ID)->Undone);

    // The undo is an entry of its own: undoing it redoes the change.
    ASSERT_OK(journal->Undo(undone->front().ID, UndoMode::RefuseLater));
    EXPECT_EQ(state(), after);
    EXPECT_FALSE(journal->Get(e.ID)->Undone);
  }
}

TEST_F(HistoryTest, EntriesRecordWhatChangedAndSnapshotsShareTheOldFiles) {
  offer("100", "Foo", "2.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 2.0\n"}, {"Foo/main.lua", "v2"}});
  // The inode is read before the update, since afterwards this path holds the new file.
  struct stat oldMain {};
  ASSERT_EQ(::stat((addons / "Foo/main.lua").c_str(), &oldMain), 0);
  ASSERT_OK(manager->Install("100"));
  Entry e = newest();
  EXPECT_EQ(e.Operation, "update");
  EXPECT_EQ(e.Args, std::vector<std::string>{"100"});
  EXPECT_EQ(e.Context, "Live");
  ASSERT_EQ(e.Addons.size(), 1u);
  EXPECT_EQ(e.Addons[0].OldVersion, "1.0");
  EXPECT_EQ(e.Addons[0].NewVersion, "2.0");
  // These are the folders of the old version. The new archive has no FooLib, yet the entry must
  // list it because the update removes it.
  EXPECT_EQ(e.Addons[0].Folders, (std::vector<std::string>{"Foo", "FooLib"}));
  // The old file lives on as a hard link in the snapshot, not as a copy.
  bool linked = false;
  for (const auto& t : stdfs::recursive_directory_iterator(base / "history")) {
    struct stat st {};
    // Equal inode numbers mean the same file here, as the snapshot and the game folder lie in the
    // same temporary home. One match among the snapshots is enough.
    if (t.path().filename() == "main.lua" && ::stat(t.path().c_str(), &st) == 0) linked |= st.st_ino == oldMain.st_ino;
  }
  EXPECT_TRUE(linked);
}

TEST_F(HistoryTest, UndoIsRefusedBehindALaterChangeAndWorksInOrder) {
  const auto start = state();
  offer("100", "Foo", "2.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 2.0\n"}, {"Foo/main.lua", "v2"}});
  ASSERT_OK(manager->Install("100"));
  const std::string update = newest().ID;
  ASSERT_OK(manager->SetAddonEnabled("Bar", false));  // unrelated: no conflict
  const auto afterUpdate = state();
  ASSERT_OK(manager->Remove("100", false));
  const std::string removal = newest().ID;

  auto refused = journal->Undo(update, UndoMode::RefuseLater);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::AlreadyExists));
  // The message names the entry, its operation, its argument and the first folder in conflict. The
  // expected text stops there because more may follow.
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("undo the later change first: #" + removal + " remove 100 (AddOns/Foo"));

  auto plan = journal->UndoPlan(update);
  ASSERT_OK(plan);
  // The plan lists what must be undone, latest first: the removal, then the update itself. The
  // disabling of Bar lies between them in time but shares no target, so it is not included.
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ((*plan)[0].ID, removal);

  ASSERT_OK(journal->Undo(removal, UndoMode::RefuseLater));
  // Compares with the tree taken after Bar was disabled, which shows that undoing the removal
  // leaves that setting alone.
  EXPECT_EQ(state(), afterUpdate);
  ASSERT_OK(journal->Undo(update, UndoMode::RefuseLater));  // the undone removal no longer stands in the way
  // Only the unrelated disable of Bar remains.
  auto all = journal->List();
  ASSERT_OK(all);
  // Looked up by its operation, because the two undos have added entries of their own and moved it
  // from its place.
  auto disable = std::find_if(all->begin(), all->end(), [](const Entry& e) { return e.Operation == "disable"; });
  ASSERT_NE(disable, all->end());
  ASSERT_OK(journal->Undo(disable->ID, UndoMode::RefuseLater));
  EXPECT_EQ(state(), start);
}

TEST_F(HistoryTest, UndoCanTakeTheLaterChangesFirst) {
  const auto start = state();
  offer("100", "Foo", "2.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 2.0\n"}});
  ASSERT_OK(manager->Install("100"));
  const std::string update = newest().ID;
  offer("100", "Foo", "3.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 3.0\n"}});
  ASSERT_OK(manager->Install("100"));
  ASSERT_OK(manager->Remove("100", true));
  auto made = journal->Undo(update, UndoMode::LaterFirst);
  ASSERT_OK(made);
  // The removal, the update to 3.0 and the update to 2.0 are undone in that order, which gives
  // three new entries.
  EXPECT_EQ(made->size(), 3u);
  EXPECT_EQ(state(), start);
}

TEST_F(HistoryTest, RollbackGoesBackToEitherEarlierVersion) {
  // Whole trees are kept for both versions, so a rollback is also compared on metadata and
  // settings, not just on the addon's own files.
  auto v1 = state();
  offer("100", "Foo", "2.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 2.0\n"}, {"Foo/main.lua", "v2"},
                              {"FooNew/FooNew.txt", "## Title: FooNew\n"}});
  ASSERT_OK(manager->Install("100"));
  auto v2 = state();
  offer("100", "Foo", "3.0", {{"Foo/Foo.txt", "## Title: Foo\n## Version: 3.0\n"}, {"Foo/main.lua", "v3"}});
  ASSERT_OK(manager->Install("100"));

  auto kept = journal->Versions("100");
  ASSERT_OK(kept);
  // The versions that can be gone back to come newest first. The installed 3.0 is not among them.
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].Version, "2.0");
  EXPECT_EQ((*kept)[1].Version, "1.0");

  // Takes the name Foo here and the id 100 below, so both ways of naming the addon are covered.
  ASSERT_OK(journal->Rollback("Foo", "1.0"));
  EXPECT_EQ(state(), v1);  // FooNew, which 1.0 did not have, is gone
  EXPECT_EQ(newest().Operation, "rollback");
  // Goes forward from 1.0 to 2.0, so the rollback before it must not have used up the kept copy of
  // 2.0. FooNew has to come back as well.
  ASSERT_OK(journal->Rollback("100", "2.0"));
  EXPECT_EQ(state(), v2);
  auto missing = journal->Rollback("100", "9.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST_F(HistoryTest, PinnedAddonsAreNotOfferedUpdates) {
  auto list = store->ListInstalled();
  ASSERT_OK(list);
  // The loop works on copies, so the pin takes effect only through UpdateAddonMetadata.
  for (auto a : *list) {
    if (a.Metadata.ID != "100") continue;
    a.Metadata.Pinned = true;
    ASSERT_OK(store->UpdateAddonMetadata(a));
  }
  // The provider now has a newer version than the installed 1.0, so without the pin there would be
  // an update to report.
  provider->addons["100"].Version = "2.0";
  auto updates = manager->CheckUpdates(nullptr);
  ASSERT_OK(updates);
  EXPECT_TRUE(updates->empty());
  // An explicit reinstall keeps the pin.
  ASSERT_OK(manager->Install("100"));
  auto after = store->ListInstalled();
  ASSERT_OK(after);
  for (const auto& a : *after) {
    if (a.Metadata.ID == "100") {
      EXPECT_TRUE(a.Metadata.Pinned);
    }
  }
}

TEST_F(HistoryTest, AnInterruptedChangeIsShownIncompleteAndCanBeUndone) {
  const auto before = state();
  {
    // Begin saves the listed targets before anything is touched. The folder rewritten below must
    // therefore be named here, or undo would have nothing to restore it from.
    auto rec = journal->Begin("update", {"100"}, {}, {{TargetKind::AddonFolder, "Foo", false}});
    ASSERT_OK(rec);
    stdfs::remove_all(addons / "Foo");
    writeFile(addons / "Foo/Foo.txt", "half");
    // Dropped without Complete, as a killed process leaves it.
  }
  auto newestUndoable = journal->Newest();
  ASSERT_OK(newestUndoable);
  EXPECT_EQ(newestUndoable->State, state::Incomplete);
  // Tells a recording that was dropped from one still in progress, as neither has been completed.
  EXPECT_FALSE(newestUndoable->Running);
  ASSERT_OK(journal->Undo(newestUndoable->ID, UndoMode::RefuseLater));
  EXPECT_EQ(state(), before);

  // A recording killed before its snapshot was whole changed nothing and is discarded.
  stdfs::create_directories(base / "history/Live/99");
  // The number 99 would put this entry at the top of the list. Its state is still "recording", so
  // reading the list must both leave it out and delete its folder.
  writeFile(base / "history/Live/99/entry.json",
            R"({"id":"99","time":1,"context":"Live","operation":"x","state":"recording"})");
  auto all = journal->List();
  ASSERT_OK(all);
  EXPECT_NE(all->front().ID, "99");
  EXPECT_FALSE(stdfs::exists(base / "history/Live/99"));
}

TEST_F(HistoryTest, UndoWorksWithoutRenameExchange) {
  // Makes the undo work without swapping two paths in one step. The setting belongs to no object
  // and would carry over to later tests, so it is turned back at the end.
  platform::disableExchangeForTesting(true);
  const auto before = state();
  ASSERT_OK(manager->Remove("100", true));
  ASSERT_OK(journal->Undo(newest().ID, UndoMode::RefuseLater));
  EXPECT_EQ(state(), before);
  platform::disableExchangeForTesting(false);
}

TEST_F(HistoryTest, RetentionKeepsTheNewestAndCountsLinkedFilesOnce) {
  // Count limit.
  json::Json cfg = json::parse(testing::readFile(base / "config.json")).value();
  cfg["history_max_entries"] = 3;
  writeFile(base / "config.json", cfg.dump());
  // Six calls give entries 2 to 7. The first one enables an addon that is already on and is
  // recorded all the same. The journal dates from SetUp, so the limit just written to config.json
  // is taken up without rebuilding it.
  for (int i = 0; i < 6; ++i) ASSERT_OK(manager->SetAddonEnabled("Foo", i % 2 == 0));
  auto all = journal->List();
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), 3u);
  // Numbers are not reused after pruning: with a limit of 3, entries 7, 6 and 5 remain.
  EXPECT_EQ(all->front().Number(), 7);  // the install of SetUp was 1
  EXPECT_EQ(all->back().Number(), 5);

  // Disk use: two entries whose snapshots link the same 1 MiB file count it once.
  const std::string big(1 << 20, 'x');
  writeFile(addons / "Big/Big.txt", "## Title: Big\n");
  writeFile(addons / "Big/data.bin", big);
  // Raised so that the count limit removes nothing while disk use is measured.
  cfg["history_max_entries"] = 100;
  writeFile(base / "config.json", cfg.dump());
  // The use so far is taken as a base, since the entries left from the first part also take up
  // space.
  auto u0 = journal->DiskUse();
  ASSERT_OK(u0);
  for (int i = 0; i < 2; ++i) {
    auto rec = journal->Begin("relink", {}, {}, {{TargetKind::AddonFolder, "Big", false}});
    ASSERT_OK(rec);
    // Completed without changing a file, so the second snapshot links the same data.bin as the
    // first.
    rec->Complete();
  }
  auto u1 = journal->DiskUse();
  ASSERT_OK(u1);
  EXPECT_GE(u1->Bytes - u0->Bytes, big.size());
  // Two separate copies would add at least 2097152 bytes. Linked once, the growth stays between
  // one and two times 1048576, with some room for the small files.
  EXPECT_LT(u1->Bytes - u0->Bytes, 2 * big.size());

  // Size limit: each entry now holds its own 1 MiB file; with room for about
  // two of them the oldest go and the newest stays.
  cfg["history_max_bytes"] = (5 << 20) / 2;
  writeFile(base / "config.json", cfg.dump());
  std::string newestID;
  for (int i = 0; i < 4; ++i) {
    // Snapshots share files through hard links, so writing into the old file in place would change
    // the entries already recorded. Deleting it first gives every round a file of its own.
    stdfs::remove(addons / "Big/data.bin");  // a new file each time, as an installation writes
    writeFile(addons / "Big/data.bin", std::string(1 << 20, static_cast<char>('a' + i)));
    auto rec = journal->Begin("relink", {}, {}, {{TargetKind::AddonFolder, "Big", false}});
    ASSERT_OK(rec);
    newestID = rec->id();
    rec->Complete();
  }
  auto u2 = journal->DiskUse();
  ASSERT_OK(u2);
  EXPECT_LE(u2->Bytes, static_cast<uint64_t>((5 << 20) / 2));
  all = journal->List();
  ASSERT_OK(all);
  // The size limit takes old entries and must leave the one made last.
  EXPECT_EQ(all->front().ID, newestID);
  EXPECT_EQ(u2->MaxBytes, (5 << 20) / 2);
}

TEST_F(HistoryTest, PruningNeverTakesAnIncompleteEntry) {
  json::Json cfg = json::parse(testing::readFile(base / "config.json")).value();
  cfg["history_max_entries"] = 1;
  writeFile(base / "config.json", cfg.dump());
  std::string incomplete;
  {
    // The recording is dropped at the end of the block and so stays incomplete. It is older than
    // the three changes that follow, and with a limit of 1 it would be the first to go if age
    // alone decided.
    auto rec = journal->Begin("update", {"100"}, {}, {{TargetKind::AddonFolder, "Foo", false}});
    ASSERT_OK(rec);
    incomplete = rec->id();
  }
  for (int i = 0; i < 3; ++i) ASSERT_OK(manager->SetAddonEnabled("Foo", i % 2 == 0));
  auto kept = journal->Get(incomplete);
  ASSERT_OK(kept);
  EXPECT_EQ(kept->State, state::Incomplete);
}

TEST_F(HistoryTest, ConcurrentChangesGetEntriesOfTheirOwn) {
  for (int i = 0; i < 8; ++i) writeFile(addons / ("C" + std::to_string(i)) / "C.txt", "## Title: C\n");
  {
    // The threads are joined when the vector is destroyed at the end of this block, so the list
    // below is read after all eight have finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([this, i] {
        // Every thread takes a folder of its own, so the targets do not conflict and what is
        // tested is the handing out of entry numbers.
        auto rec = journal->Begin("link", {}, {}, {{TargetKind::AddonFolder, "C" + std::to_string(i), false}});
        ASSERT_OK(rec);
        rec->Complete();
      });
    }
  }
  auto all = journal->List();
  ASSERT_OK(all);
  std::set<std::string> ids;
  for (const auto& e : *all) {
    ids.insert(e.ID);
    EXPECT_EQ(e.State, state::Complete) << e.ID;
  }
  // Two threads given the same number would leave fewer than 8 + 1 ids.
  EXPECT_EQ(ids.size(), 9u);  // with the install of SetUp
}

TEST(HistoryTargets, Overlap) {
  struct Case {
    Target a, b;
    bool overlaps;
  };
  // Targets overlap when they are the same or one contains the other: an addon folder holds its
  // metadata file, and the SavedVariables folder holds each file in it. Names are compared whole,
  // so Foo and FooLib are separate. The kind counts too, so an addon folder called
  // AddOnSettings.txt is not the settings file.
  const std::vector<Case> cases = {
      {{TargetKind::AddonFolder, "Foo"}, {TargetKind::AddonFolder, "Foo"}, true},
      {{TargetKind::AddonFolder, "Foo"}, {TargetKind::AddonFolder, "FooLib"}, false},
      {{TargetKind::AddonFolder, "Foo"}, {TargetKind::MetadataFile, "Foo"}, true},
      {{TargetKind::MetadataFile, "Foo"}, {TargetKind::MetadataFile, "Bar"}, false},
      {{TargetKind::SettingsFile, ""}, {TargetKind::SettingsFile, ""}, true},
      {{TargetKind::SavedVarsFolder, ""}, {TargetKind::SavedVarsFile, "Foo.lua"}, true},
      {{TargetKind::SavedVarsFile, "Foo.lua"}, {TargetKind::SavedVarsFile, "Foo.bak"}, false},
      {{TargetKind::SettingsFile, ""}, {TargetKind::AddonFolder, "AddOnSettings.txt"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Overlaps(c.a, c.b), c.overlaps) << Describe(c.a) << " / " << Describe(c.b);
    // The order of the two arguments must not matter, because either target may belong to the
    // later change.
    EXPECT_EQ(Overlaps(c.b, c.a), c.overlaps);
  }
}

TEST_F(HistoryTest, HostileTargetNamesAreRefused) {
  // A target name must be a single folder name. These would lead to the parent folder, out through
  // it, one level deeper, or to the AddOns folder itself.
  for (const std::string name : {"..", "../x", "a/b", "", "."}) {
    auto r = journal->Begin("x", {}, {}, {{TargetKind::AddonFolder, name, false}});
    EXPECT_FALSE(r) << name;
  }
  // An entry file edited to point outside is refused on undo too.
  auto rec = journal->Begin("x", {}, {}, {{TargetKind::AddonFolder, "Bar", false}});
  ASSERT_OK(rec);
  rec->Complete();
  const stdfs::path file = base / "history/Live" / rec->id() / "entry.json";
  std::string text = testing::readFile(file);
  // The five characters replaced are Bar with its two quotes, so the file remains valid JSON and
  // just the name in it changes.
  text.replace(text.find("\"Bar\""), 5, "\"../../evil\"");
  writeFile(file, text);
  // Undo reads the entry from disk, so it meets the edited name and must apply the same check as
  // Begin.
  EXPECT_FALSE(journal->Undo(rec->id(), UndoMode::RefuseLater));
  // The refusal must also leave the real folder untouched.
  EXPECT_TRUE(stdfs::exists(addons / "Bar/Bar.txt"));
}

}  // namespace
}  // namespace velkor::history
