/*
 * Checks how unmanaged addon folders are matched against an ESOUI catalogue and linked. A test
 * puts entries in the fake site, where candidates come from, and details in the fake provider,
 * which a link fetches by ID, then writes folders with manifests and calls the manager. The
 * outcome is read back from the velkor.json in a folder, the progress texts and the recorded
 * events. A best score of 0.9 or more links a folder, a lower one records a conflict, and no
 * candidate leaves the folder untouched. The last test covers only the JSON form of the match
 * records.
 */
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/json.h"
#include "history/history.h"
#include "manager/manager.h"
#include "provider/esoui/esoui.h"
#include "store/store.h"
#include "provider/esoui/client.h"
#include "support/fake_esoui.h"
#include "support/fakes.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor::manager {
namespace {

using domain::Addon;
using testing::writeFile;

class AutoLinkTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so esoui exists before env takes it. The addon path is
  // set before the manager is created over the store.
  AutoLinkTest() : env(esoui) {
    // The caches outlive a single fixture, so they are cleared here and again in the destructor.
    // Otherwise a catalogue loaded by one test could answer the searches of the next.
    esoui::resetMemoryCachesForTesting();
    store->config.AddonPath = (home.path() / "live/AddOns").string();
    provider->name = "esoui";
    manager = AddonManager::New(provider, store);
    // Auto-link runs link folders on several threads, each emitting its event.
    manager->SetEventCallback([this](const std::string& n, const json::Json& d) {
      std::lock_guard lock(eventsMutex);
      events.push_back({n, d});
    });
  }
  ~AutoLinkTest() override { esoui::resetMemoryCachesForTesting(); }

  // An unmanaged folder with a manifest.
  void folder(const std::string& name, const std::string& title = "", const std::string& version = "") {
    auto dir = std::filesystem::path(store->config.AddonPath) / name;
    std::string manifest = "## Title: " + (title.empty() ? name : title) + "\n";
    // An empty version leaves the line out altogether, so the manifest declares none instead of a
    // blank one.
    if (!version.empty()) manifest += "## Version: " + version + "\n";
    writeFile(dir / (name + ".txt"), manifest);
    // The fake store gets its record by hand, next to the manifest on disk. Both must name the
    // same folder: the record says what is unmanaged, and InstalledPath leads to the files.
    Addon a;
    a.Metadata.Name = title.empty() ? name : title;
    a.Metadata.Version = version;
    a.Status = "Unmanaged";
    a.InstalledPath = dir.string();
    store->installed.push_back(a);
  }
  json::Json metadataOf(const std::string& name) {
    // Reads what a link or a conflict left in the folder. Text that does not parse gives a default
    // Json value, so the caller's expectations fail instead of the helper.
    auto text = testing::readFile(std::filesystem::path(store->config.AddonPath) / name / "velkor.json");
    return json::parse(text).value_or(json::Json());
  }

  // Order matters in this block: env is built from esoui, and the manager from provider and store,
  // so each must stay below what it uses.
  testing::TempHome home;
  testing::FakeEsoui esoui;
  testing::EsouiEnv env;
  std::shared_ptr<testing::FakeProvider> provider = std::make_shared<testing::FakeProvider>();
  std::shared_ptr<testing::FakeStore> store = std::make_shared<testing::FakeStore>();
  std::unique_ptr<AddonManager> manager;
  std::mutex eventsMutex;
  std::vector<std::pair<std::string, json::Json>> events;
};

// One folder for each outcome. Map Pins has an exact title and is linked. Dungeon Timer shares
// both its words with a three-word name, which scores 2 * (2/3) * 1 / (2/3 + 1) = 0.8, under 0.9,
// and becomes a conflict. Zzz Qqq shares nothing.
TEST_F(AutoLinkTest, ExactTitleFirstConflictsAndNoMatch) {
  esoui.addAddon({.id = "10", .name = "Map Pins Extended", .author = "A", .version = "1"});
  esoui.addAddon({.id = "11", .name = "Map Pins", .author = "A", .version = "1"});
  esoui.addAddon({.id = "12", .name = "map pins", .author = "B", .version = "1"});  // a later exact match
  esoui.addAddon({.id = "20", .name = "Dungeon Timer Plus", .author = "C", .version = "1"});
  // Three different versions are in play: 1 in the catalogue, 9 in the provider's details and 2.5
  // in the manifest. That way the check below shows which one is written.
  provider->addons["11"] = domain::AddonMetadata{.ID = "11", .Name = "Map Pins", .Version = "9"};
  folder("MapPins", "Map Pins", "2.5");
  folder("DungeonTimer", "Dungeon Timer");
  folder("Nothing", "Zzz Qqq");
  std::vector<std::string> texts;
  auto r = manager->AutoLinkUnmanaged(Context::background(), 1, 0, [&](const std::string& t) { texts.push_back(t); });
  ASSERT_FALSE(r.error.has_value()) << r.error->message();
  // Only real links are counted; the recorded conflict is not.
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(texts, (std::vector<std::string>{"[1/3] Searching for Map Pins...", "Successfully linked Map Pins",
                                             "[2/3] Searching for Dungeon Timer...",
                                             "Identified conflicts for Dungeon Timer",
                                             "[3/3] Searching for Zzz Qqq...", "No match found for Zzz Qqq"}));
  auto linked = metadataOf("MapPins");
  EXPECT_EQ(linked["id"], "11");
  EXPECT_EQ(linked["version"], "2.5");  // the installed version, not the catalogue's
  auto conflict = metadataOf("DungeonTimer");
  EXPECT_EQ(conflict["has_conflict"], true);
  EXPECT_EQ(conflict["name"], "Dungeon Timer");
  ASSERT_EQ(conflict["conflicts"].size(), 1u);
  EXPECT_EQ(conflict["conflicts"][0]["id"], "20");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(store->config.AddonPath) / "Nothing/velkor.json"));
}

TEST_F(AutoLinkTest, ARunIsOneHistoryEntryAndUndoingItForgetsEveryLink) {
  esoui.addAddon({.id = "11", .name = "Map Pins", .author = "A", .version = "1"});
  esoui.addAddon({.id = "20", .name = "Dungeon Timer Plus", .author = "C", .version = "1"});
  provider->addons["11"] = domain::AddonMetadata{.ID = "11", .Name = "Map Pins", .Version = "9"};
  folder("MapPins", "Map Pins", "2.5");
  folder("DungeonTimer", "Dungeon Timer");
  // The journal lives beside the AddOns tree, not in it, so its own files do not show up in the
  // snapshots compared below.
  auto journal = std::make_shared<history::Journal>(store, home.path() / "history");
  manager->SetHistory(journal);
  const auto before = testing::snapshotTree(store->config.AddonPath);
  auto r = manager->AutoLinkUnmanaged(Context::background(), 2, 0, nullptr);
  ASSERT_FALSE(r.error.has_value()) << r.error->message();
  // Proves that the run changed the tree. Without this, the comparison after the undo would also
  // pass for a run that wrote nothing.
  ASSERT_NE(testing::snapshotTree(store->config.AddonPath), before);
  auto all = journal->List();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);  // not one entry per link
  EXPECT_EQ(all->front().Operation, "auto-link");
  ASSERT_TRUE(journal->Undo(all->front().ID, history::UndoMode::RefuseLater).has_value());
  // Equal snapshots mean that both files are gone: the link in MapPins and the conflict record in
  // DungeonTimer.
  EXPECT_EQ(testing::snapshotTree(store->config.AddonPath), before);

  // A link of its own outside a run is an entry of its own.
  ASSERT_TRUE(manager->LinkUnmanagedAddon("MapPins", "11").has_value());
  all = journal->List();
  ASSERT_TRUE(all.has_value());
  // The newest entry stands first in the list, so front() is the single link and not the earlier
  // run.
  EXPECT_EQ(all->front().Operation, "link");
  EXPECT_EQ(all->front().Args, (std::vector<std::string>{"MapPins", "11"}));
}

TEST_F(AutoLinkTest, CancelledRunSaysCancelled) {
  esoui.addAddon({.id = "11", .name = "Map Pins", .version = "1"});
  provider->addons["11"] = domain::AddonMetadata{.ID = "11"};
  folder("MapPins", "Map Pins");
  Context ctx = Context::background().withCancel();
  // Cancelled before the call, so the result does not depend on how far a running search has got.
  ctx.cancel();
  auto r = manager->AutoLinkUnmanaged(ctx, 0, 0, [](const std::string&) {});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message(), "cancelled");
}

// A score is 2PR / (P + R), where P is the share of the catalogue name's words found in the title
// and R the share of the title's words found in the name. A matching author adds 0.15, whatever
// the letter case: alice matches Alice.
TEST_F(AutoLinkTest, AnalyzeScoresWithManifestAndAuthorBonus) {
  esoui.addAddon({.id = "1", .name = "Map Pins Extended", .author = "Alice", .version = "1"});
  esoui.addAddon({.id = "2", .name = "Map Pins Extended Extra Stuff", .author = "Alice", .version = "1"});
  esoui.addAddon({.id = "3", .name = "Totally Different", .author = "Alice", .version = "1"});
  auto dir = std::filesystem::path(store->config.AddonPath) / "MapPins";
  writeFile(dir / "MapPins.txt", "## Title: Map Pins\n## Author: alice\n## Version: 3\n");
  // The record carries neither name, author nor version, so the values expected below can only
  // come from the manifest.
  Addon a;
  a.Status = "Unmanaged";
  a.InstalledPath = dir.string();
  store->installed = {a};
  std::vector<std::string> texts;
  auto r = manager->AnalyzeUnmanaged(Context::background(), 2, 0, [&](const std::string& t) { texts.push_back(t); });
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& t = (*r)[0];
  EXPECT_EQ(t.FolderName, "MapPins");
  EXPECT_EQ(t.Title, "Map Pins");
  EXPECT_EQ(t.Author, "alice");
  EXPECT_EQ(t.Version, "3");
  ASSERT_TRUE(t.Matches.has_value());
  // Entry 3 has the right author but no word in common with the title, and the author alone does
  // not make it a candidate.
  ASSERT_EQ(t.Matches->size(), 2u);
  EXPECT_EQ((*t.Matches)[0].Addon.UIID, "1");
  // 0.8 + 0.15 author bonus, capped: token overlap alone is never confident
  EXPECT_DOUBLE_EQ((*t.Matches)[0].Ratio, 0.89);
  // 2 of 5 tokens: ratio 0.571 + 0.15
  EXPECT_NEAR((*t.Matches)[1].Ratio, 2 * 0.4 * 1 / 1.4 + 0.15, 1e-9);
  EXPECT_EQ(texts, std::vector<std::string>{"[1/1] Analyzing matches for Map Pins..."});
  json::Json j = t;
  EXPECT_TRUE(j.contains("folderName"));
  // A false flag is left out of the written record; the key's absence stands for false.
  EXPECT_FALSE(j.contains("isMissingDependency"));
}

// The wizard's analysis and the batch auto-link rank candidates with one
// function: an entry whose folder list names the folder and whose authors
// match comes first; colour-coded catalogue names match on their text; a
// token-for-token lookalike by another author is never confident.
TEST_F(AutoLinkTest, WizardAndBatchRankAlike) {
  esoui.addAddon({.id = "50", .name = "Lorebook", .author = "Someone Else", .version = "1", .dirs = {"Lorebook"}});
  esoui.addAddon({.id = "51", .name = "LoreBooks", .author = "Ayantir, Kyoma", .version = "1", .dirs = {"LoreBooks"}});
  // Both names hold the words of "Advanced UI" and score 0.8 on words alone, as does entry 62.
  // Only its folder list and author lift 62 to 1.0.
  esoui.addAddon({.id = "60", .name = "Advanced Nameplates UI", .author = "P", .version = "1"});
  esoui.addAddon({.id = "61", .name = "Advanced Filters UI", .author = "Q", .version = "1"});
  esoui.addAddon({.id = "62", .name = "AUI - Advanced UI", .author = "Belatar", .version = "1", .dirs = {"AUI"}});
  esoui.addAddon({.id = "70", .name = "|cFF8800Pithka's|r Achievement Tracker", .author = "|t16:16:x.dds|tPithka",
                  .version = "1", .dirs = {"PithkasTracker"}});
  // Unlike folder(), this takes the whole manifest text, for authors and colour codes. The record
  // is named after the folder, so a title must be read from the manifest.
  auto manifest = [&](const std::string& folder, const std::string& text) {
    auto dir = std::filesystem::path(store->config.AddonPath) / folder;
    writeFile(dir / (folder + ".txt"), text);
    Addon a;
    a.Metadata.Name = folder;
    a.Status = "Unmanaged";
    a.InstalledPath = dir.string();
    store->installed.push_back(a);
  };
  manifest("LoreBooks", "## Title: |c00C000LoreBooks|r\n## Author: Ayantir & Kyoma\n## Version: 6.1\n");
  manifest("AUI", "## Title: Advanced UI\n## Author: Belatar\n## Version: 3.7\n");
  // The catalogue lists PithkasTracker, with an s, and this manifest has no author. Neither folder
  // nor author can decide, which leaves the title and its 0.95.
  manifest("PithkaTracker", "## Title: Pithka's Achievement Tracker\n## Version: 2\n");

  auto analysed = manager->AnalyzeUnmanaged(Context::background(), 2, 0, nullptr);
  ASSERT_OK(analysed);
  std::map<std::string, UnmanagedMatchTask> byFolder;
  // Keyed by folder name so that the checks do not depend on the order of the results.
  for (const auto& t : *analysed) byFolder[t.FolderName] = t;
  struct Case {
    const char* folder;
    const char* best;
    double ratio;
  } cases[] = {
      {"LoreBooks", "51", 1.0},     // listed and same authors
      {"AUI", "62", 1.0},           // listed and same author, above the "Advanced … UI" lookalikes
      {"PithkaTracker", "70", 0.95},  // exact title once the colour codes are gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto& t = byFolder[c.folder];
    ASSERT_TRUE(t.Matches && !t.Matches->empty());
    EXPECT_EQ(t.Matches->front().Addon.UIID, c.best);
    EXPECT_DOUBLE_EQ(t.Matches->front().Ratio, c.ratio);
    // No runner-up may reach the linking limit, so each folder has one confident candidate.
    for (size_t k = 1; k < t.Matches->size(); ++k) EXPECT_LT((*t.Matches)[k].Ratio, 0.9) << (*t.Matches)[k].Addon.UIID;
  }
  EXPECT_EQ(byFolder["LoreBooks"].Title, "LoreBooks");
  // The near miss by another author is ranked low but stays in the list, where a user can still
  // pick it.
  bool lookalikeOffered = false;
  for (const auto& m : *byFolder["LoreBooks"].Matches) lookalikeOffered = lookalikeOffered || m.Addon.UIID == "50";
  EXPECT_TRUE(lookalikeOffered);

  // Ranking used the catalogue alone; linking also needs the provider's details for the chosen
  // IDs.
  provider->addons["51"] = domain::AddonMetadata{.ID = "51", .Name = "LoreBooks"};
  provider->addons["62"] = domain::AddonMetadata{.ID = "62", .Name = "AUI"};
  provider->addons["70"] = domain::AddonMetadata{.ID = "70", .Name = "Pithka's Achievement Tracker"};
  auto r = manager->AutoLinkUnmanaged(Context::background(), 2, 0, nullptr);
  ASSERT_FALSE(r.error.has_value()) << r.error->message();
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(metadataOf("LoreBooks")["id"], "51");
  EXPECT_EQ(metadataOf("AUI")["id"], "62");
  EXPECT_EQ(metadataOf("PithkaTracker")["id"], "70");
}

// A folder recorded as a conflict keeps the author and version of its
// manifest; the event after a link carries the real enabled state.
TEST_F(AutoLinkTest, ConflictsKeepTheFolderFactsAndEventsTheEnabledState) {
  // The words give 0.8, and author C does not match Someone, so no bonus applies and the folder
  // ends as a conflict. The provider has no entry 20 yet: recording a conflict needs no details.
  esoui.addAddon({.id = "20", .name = "Dungeon Timer Plus", .author = "C", .version = "1"});
  auto dir = std::filesystem::path(store->config.AddonPath) / "DungeonTimer";
  writeFile(dir / "DungeonTimer.txt", "## Title: Dungeon Timer\n## Author: Someone\n## Version: 4.2\n"
                                      "## Description: Times dungeons\n");
  Addon a;
  a.Metadata.Name = "Dungeon Timer";
  a.Status = "Unmanaged";
  a.InstalledPath = dir.string();
  a.IsEnabled = false;  // the store knows nothing of the settings file
  store->installed = {a};
  auto r = manager->AutoLinkUnmanaged(Context::background(), 1, 0, nullptr);
  ASSERT_FALSE(r.error.has_value());
  auto conflict = metadataOf("DungeonTimer");
  EXPECT_EQ(conflict["has_conflict"], true);
  EXPECT_EQ(conflict["author"], "Someone");
  EXPECT_EQ(conflict["version"], "4.2");
  EXPECT_EQ(conflict["description"], "Times dungeons");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "addon-state-changed");
  // The record says disabled, but no settings file exists yet, and the event reports the addon as
  // enabled.
  EXPECT_EQ(events[0].second["is_enabled"], true) << events[0].second.dump();

  // Switched off in the settings file: the event says so.
  writeFile(std::filesystem::path(store->config.AddonPath).parent_path() / "AddOnSettings.txt",
            "#Version 1\n#Default\nDungeonTimer 0\n");
  // Drops the conflict's event, so that the count below covers only the link. It also shows that a
  // folder recorded as a conflict can still be linked by hand.
  events.clear();
  provider->addons["20"] = domain::AddonMetadata{.ID = "20", .Name = "Dungeon Timer Plus"};
  ASSERT_OK(manager->LinkUnmanagedAddon("DungeonTimer", "20"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["is_enabled"], false) << events[0].second.dump();
}

// On a real player's AddOns tree and the real 5,000-entry catalogue, the
// wizard and the batch agree: every folder the analysis rates confident is
// linked by the batch to that same entry, and no other folder is linked.
TEST_F(AutoLinkTest, RealTreeWizardAndBatchAgree) {
  VELKOR_FIXTURE_OR_SKIP(addons, "addons");
  auto tool = addons.parent_path().parent_path() / "tools" / "make-addons-tree";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "make-addons-tree not present";
  if (!esoui.loadFixtureCatalog()) GTEST_SKIP() << "fixture catalogue not present";
  testing::TempDir tree;
  // The paths are quoted for the shell, so spaces in them do not split the arguments.
  std::string cmd = "'" + tool.string() + "' '" + (addons / "dannystewart-eso-2022").string() + "' '" +
                    tree.path().string() + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  writeFile(tree / "config.json", json::dump(json::Json{{"contexts", {{"Live", {{"name", "Live"},
                                                                            {"addon_path", (tree / "AddOns").string()}}}}},
                                                         {"default_context", "Live"}}));
  // This test uses a real store and provider in place of the fixture's fakes; the catalogue is the
  // one loaded into the fake site above.
  auto real = std::make_shared<store::LocalStore>(tree.path(), tree.path() / "config.json",
                                                  (tree.path() / "AddOns").string(), "Live");
  auto client = esoui::NewClient();
  auto m = AddonManager::New(esoui::NewESOUIProvider(std::move(client)), real);

  auto analysed = m->AnalyzeUnmanaged(Context::background(), 3, 0, nullptr);
  ASSERT_OK(analysed);
  // Guards against an empty tree, on which the loops below would pass without checking anything.
  ASSERT_GT(analysed->size(), 50u);
  std::map<std::string, std::string> confident;
  for (const auto& t : *analysed) {
    if (!t.Matches || t.Matches->empty()) continue;
    const auto& best = t.Matches->front();
    for (size_t k = 1; k < t.Matches->size(); ++k) EXPECT_GE(best.Ratio, (*t.Matches)[k].Ratio) << t.FolderName;
    // The same limit as the batch uses; if that changes, this number must follow.
    if (best.Ratio >= 0.9) confident[t.FolderName] = best.Addon.UIID;
  }
  EXPECT_GT(confident.size(), 20u);

  // Must come after the analysis, because linked folders are no longer unmanaged and would be
  // missing from it.
  auto r = m->AutoLinkUnmanaged(Context::background(), 3, 0, nullptr);
  ASSERT_FALSE(r.error.has_value()) << r.error->message();
  EXPECT_EQ(r.count, static_cast<int>(confident.size()));
  auto list = real->ListInstalled();
  ASSERT_OK(list);
  for (const auto& a : *list) {
    const std::string folder = folderNameOf(a);
    auto it = confident.find(folder);
    if (it == confident.end()) {
      EXPECT_TRUE(a.Metadata.ID.empty()) << folder << " linked to " << a.Metadata.ID << " without a confident match";
    } else {
      EXPECT_EQ(a.Metadata.ID, it->second) << folder;
    }
  }
}

TEST_F(AutoLinkTest, LinkingRefusesFoldersOutsideTheAddOnsFolder) {
  provider->addons["11"] = domain::AddonMetadata{.ID = "11", .Name = "X"};
  // Good has to exist so that "Good/../../Outside" passes through a real folder and reaches the
  // real Outside. A refusal then rests on where the path leads, not on a missing directory.
  folder("Good");
  auto outside = home.path() / "live" / "Outside";
  std::filesystem::create_directories(outside);
  // ".." leads to live, while "." and the empty name mean the AddOns folder itself. Missing lies
  // inside but does not exist. All get the same message.
  for (const std::string bad : {"../Outside", "..", ".", "", "Good/../../Outside", "Missing"}) {
    auto r = manager->LinkUnmanagedAddon(bad, "11");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "addon folder not found: " + bad);
    auto c = manager->LinkUnmanagedWithConflict(bad, "T", {});
    ASSERT_FALSE(c.has_value()) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(outside / "velkor.json"));
  EXPECT_EQ(manager->LinkUnmanagedAddon("Good", "abc").error().message(), "invalid addon URL or ID");
  EXPECT_EQ(manager->LinkUnmanagedAddon("Good", "99").error().message(),
            "failed to fetch addon details: addon not found: 99");
  // A page address works as well as a bare ID: info11 in the path yields 11.
  ASSERT_OK(manager->LinkUnmanagedAddon("Good", "https://www.esoui.com/downloads/info11-X.html"));
  EXPECT_EQ(metadataOf("Good")["id"], "11");
  // The list was not cleared in this test, so one event also shows that the refused calls sent
  // none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "addon-state-changed");
}

// The walk scores entry 1, then meets entry 2, equal but for letter case, and ends there. The
// exact match goes into BestMatchID and not into Results.
TEST_F(AutoLinkTest, SearchDependency) {
  esoui.addAddon({.id = "1", .name = "LibAddonMenu Extra", .version = "1"});
  esoui.addAddon({.id = "2", .name = "libaddonmenu", .version = "1"});
  esoui.addAddon({.id = "3", .name = "LibAddonMenu Whatever Else", .version = "1"});
  auto r = manager->SearchDependency("LibAddonMenu");
  ASSERT_OK(r);
  EXPECT_EQ(r->BestMatchID, "2");  // the exact match stops the walk
  ASSERT_TRUE(r->Results.has_value());
  ASSERT_EQ(r->Results->size(), 1u);  // entries after it are never scored
  EXPECT_EQ((*r->Results)[0].UIID, "1");

  auto none = manager->SearchDependency("Completely Unknown Thing");
  ASSERT_OK(none);
  EXPECT_EQ(none->BestMatchID, "");
  // Finding nothing is a success with an empty ID, and the list is absent rather than empty.
  EXPECT_FALSE(none->Results.has_value());
}

TEST(MatchRecordsJson, ReadBackWhatTheUserInterfaceSends) {
  // The page sends the records it received; ESOUI fields keep the site's lenient forms.
  auto j = json::parse(R"({"folderName":"Pins","title":"Map Pins","author":"A","version":"1","description":"d",
    "matches":[{"addon":{"UID":42,"UIName":"Map Pins","UIDate":"1700000000000","UIDir":["Pins"]},"ratio":0.8}],
    "isMissingDependency":true,"extra":1})");
  ASSERT_OK(j);
  auto t = json::fromJson<UnmanagedMatchTask>(*j);
  ASSERT_OK(t);
  EXPECT_EQ(t->FolderName, "Pins");
  EXPECT_TRUE(t->IsMissingDependency);
  ASSERT_TRUE(t->Matches.has_value());
  ASSERT_EQ(t->Matches->size(), 1u);
  // The site's fields accept either form: the number 42 is read as text, and the date given as
  // text is read as a number.
  EXPECT_EQ((*t->Matches)[0].Addon.UIID, "42");
  EXPECT_EQ((*t->Matches)[0].Addon.UIDate, 1700000000000);
  EXPECT_EQ((*t->Matches)[0].Addon.UIDir, std::vector<std::string>{"Pins"});
  EXPECT_DOUBLE_EQ((*t->Matches)[0].Ratio, 0.8);
  // Written again, it reads back the same.
  auto again = json::fromJson<UnmanagedMatchTask>(json::Json(*t));
  ASSERT_OK(again);
  // Compared as dumped text, which covers the nested matches too.
  EXPECT_EQ(json::dump(json::Json(*again)), json::dump(json::Json(*t)));
  // null matches stay absent; a wrong type is an error.
  auto none = json::fromJson<UnmanagedMatchTask>(*json::parse(R"({"folderName":"X","matches":null})"));
  ASSERT_OK(none);
  EXPECT_FALSE(none->Matches.has_value());
  EXPECT_FALSE(json::fromJson<UnmanagedMatchTask>(*json::parse(R"({"matches":[{"addon":{"UIDir":5}}]})")));
  // The record's own fields are strict, unlike the site's: a number is accepted for UID but not
  // for folderName.
  EXPECT_FALSE(json::fromJson<UnmanagedMatchTask>(*json::parse(R"({"folderName":3})")));
}

}  // namespace
}  // namespace velkor::manager
