/*
 * Drives AddonManager through its public calls with a fake provider and a fake store standing in
 * for the catalogue and the installed addons. Tests fill the fakes' public fields, make a call,
 * then check the result, what the fakes recorded and the events the manager emitted. Manager and
 * tests share both fakes by shared pointer, so a config or catalogue change made between two calls
 * reaches the next one. Settings files, saved variables and addon folders are real files in a
 * temporary directory.
 */
#include <algorithm>

#include "base/json.h"
#include "manager/manager.h"
#include "support/fakes.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor::manager {
namespace {

using domain::Addon;
using domain::AddonMetadata;
using testing::FakeProvider;
using testing::FakeStore;
using testing::TempDir;
using testing::writeFile;

// One call of the manager's event callback. Events are kept in the order they were emitted, so
// tests can index them.
struct Event {
  std::string name;
  json::Json data;
};

// Gives each test a new manager, new fakes and an empty event list. GoogleTest builds a fresh
// fixture for every test, so nothing carries over between them.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<FakeProvider>();
    store = std::make_shared<FakeStore>();
    // AddOns sits one level below the temporary directory because the manager derives
    // AddOnSettings.txt and SavedVariables as its siblings. Under "live" they stay inside the
    // directory that belongs to the test.
    store->config.AddonPath = (dir / "live/AddOns").string();
    std::filesystem::create_directories(store->config.AddonPath);
    manager = AddonManager::New(provider, store);
    manager->SetEventCallback([this](const std::string& n, const json::Json& d) { events.push_back({n, d}); });
  }
  // Builds a record and its folder but does not register it: the caller has to put it into
  // store->installed. An empty id gives the "Unmanaged" status, which is how tests make addons
  // that have no catalogue entry.
  Addon installedAddon(const std::string& folder, const std::string& id = "", const std::string& category = "") {
    Addon a;
    a.Metadata.ID = id;
    a.Metadata.Name = folder;
    a.Metadata.Category = category;
    a.Status = id.empty() ? "Unmanaged" : "installed";
    a.InstalledPath = store->config.AddonPath + "/" + folder;
    // The folder has to exist on disk, since the metadata refresh takes a missing install date
    // from it and looks for a manifest inside it.
    std::filesystem::create_directories(a.InstalledPath);
    return a;
  }
  TempDir dir;
  std::shared_ptr<FakeProvider> provider;
  std::shared_ptr<FakeStore> store;
  std::unique_ptr<AddonManager> manager;
  std::vector<Event> events;
};

TEST_F(ManagerTest, DefaultProviderAndPassThroughs) {
  provider->providers = {{"esoui", "ESOUI", false}, {"velkor", "Velkor", false}};
  auto list = manager->GetProviders();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].IsDefault);
  EXPECT_FALSE(list[1].IsDefault);
  store->config.ActiveBackend = "velkor";
  list = manager->GetProviders();
  EXPECT_FALSE(list[0].IsDefault);
  EXPECT_TRUE(list[1].IsDefault);
  // ActiveBackend still says "velkor" here, so a default of "esoui" shows that an unreadable
  // config falls back to the built-in choice.
  store->configError = Error("unreadable");
  EXPECT_TRUE(manager->GetProviders()[0].IsDefault);
  store->configError.reset();
  store->config.ActiveBackend = "";

  // An empty provider ID is replaced by the default before the call goes out; the recorded call
  // names "esoui". An explicit ID passes through as given.
  ASSERT_OK(manager->Search("Map", domain::ProviderInfo{}));
  ASSERT_OK(manager->Search("Map", domain::ProviderInfo{"velkor", "", false}));
  EXPECT_EQ(provider->calls[0], "Search:Map:esoui");
  EXPECT_EQ(provider->calls[1], "Search:Map:velkor");

  // A manager without a provider answers with an empty list and must not dereference the null
  // pointer.
  AddonManager bare(nullptr, store);
  EXPECT_TRUE(bare.GetProviders().empty());
}

TEST_F(ManagerTest, InstallEmitsTheListedRecordAndWrapsErrors) {
  provider->addons["12"] = AddonMetadata{.ID = "12", .Name = "Foo"};
  provider->archives["12"] = "zipbytes";
  // The event's payload is looked up in the installed list after the install, so the record has to
  // be there beforehand; the install of "13" below has no such record and emits nothing.
  store->installed.push_back(installedAddon("Foo", "12"));
  auto r = manager->Install("12");
  ASSERT_OK(r);
  EXPECT_EQ(r->Name, "Foo");
  ASSERT_EQ(store->installs.size(), 1u);
  EXPECT_EQ(store->installs[0].second, "zipbytes");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "addon-state-changed");
  EXPECT_EQ(events[0].data["metadata"]["id"], "12");

  // Filed under another ID afterwards: success without an event.
  provider->addons["13"] = AddonMetadata{.ID = "13"};
  provider->archives["13"] = "z";
  ASSERT_OK(manager->Install("13"));
  EXPECT_EQ(events.size(), 1u);

  // Metadata is fetched before the archive. "99" has neither, so the metadata error is the one
  // reported; "14" has metadata only and fails at the download. Each step puts its own prefix
  // before the provider's message.
  auto missing = manager->Install("99");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to fetch addon metadata: addon not found: 99");
  provider->addons["14"] = AddonMetadata{.ID = "14"};
  auto noArchive = manager->Install("14");
  ASSERT_FALSE(noArchive.has_value());
  EXPECT_EQ(noArchive.error().message(), "failed to download addon: download failed: 404");
}

// The event after an install carries the addon's real enabled state, as the
// installed list does (here: no settings file, so enabled).
TEST_F(ManagerTest, InstallEventCarriesTheEnabledState) {
  provider->addons["12"] = AddonMetadata{.ID = "12", .Name = "Foo"};
  provider->archives["12"] = "zipbytes";
  store->installed.push_back(installedAddon("Foo", "12"));
  ASSERT_OK(manager->Install("12"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data["is_enabled"], true) << events[0].data.dump();
}

// The archive read for its dependencies is the one installed: one download.
// A new catalogue version in between, or a cancelled install, downloads or
// installs nothing stale.
TEST_F(ManagerTest, InstallTakesTheArchiveReadForDependencies) {
  std::string zip = testing::makeZip({{"Foo/Foo.txt", "## Title: Foo\n## DependsOn: LibX\n"}});
  provider->addons["12"] = AddonMetadata{.ID = "12", .Name = "Foo", .Version = "1.0"};
  provider->archives["12"] = zip;
  // The count is cumulative over the whole test, so each check below compares against the running
  // total and not against the last call alone.
  auto downloads = [&] {
    std::lock_guard lock(provider->mu);
    return std::count(provider->calls.begin(), provider->calls.end(), "Download:12");
  };
  auto details = manager->GetAddonDetails("12");
  ASSERT_OK(details);
  EXPECT_EQ(details->Dependencies, std::vector<std::string>{"LibX"});
  EXPECT_EQ(downloads(), 1);
  // The total stays at 1 because this install uses the archive that GetAddonDetails fetched.
  ASSERT_OK(manager->Install("12"));
  EXPECT_EQ(downloads(), 1);
  ASSERT_EQ(store->installs.size(), 1u);
  EXPECT_EQ(store->installs[0].second, zip);
  // The kept file went to that install; the next one downloads.
  ASSERT_OK(manager->Install("12"));
  EXPECT_EQ(downloads(), 2);

  // A version published after the dependency read is downloaded afresh.
  ASSERT_OK(manager->GetAddonDetails("12"));
  EXPECT_EQ(downloads(), 3);
  // The kept archive was read under version "1.0". With the catalogue now at "1.1" it no longer
  // matches, so the install downloads again and the total goes from 3 to 4.
  provider->addons["12"].Version = "1.1";
  ASSERT_OK(manager->Install("12"));
  EXPECT_EQ(downloads(), 4);

  // Cancelled before extraction (the commit step refuses): nothing installed.
  const size_t before = store->installs.size();
  // The third argument is asked just before the install is committed, and false refuses it. That
  // gives "cancelled", while a cancelled context gives "context canceled"; the two texts tell the
  // paths apart.
  auto refused = manager->Install("12", nullptr, [] { return false; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "cancelled");
  Context cancelled = Context::background().withCancel();
  cancelled.cancel();
  auto stopped = manager->Install("12", &cancelled);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "context canceled");
  EXPECT_EQ(store->installs.size(), before);
}

TEST_F(ManagerTest, RemoveDeletesSavedVariablesOnlyOfAFoundPlainName) {
  auto sv = dir / "live/SavedVariables";
  writeFile(sv / "Foo.lua", "x");
  writeFile(sv / "Foo.bak", "x");
  writeFile(sv / "Bar.lua", "x");
  // This is the file that "../../something" plus ".lua" would reach from live/SavedVariables: two
  // levels up is the temporary directory itself.
  writeFile(dir / "something.lua", "outside");
  store->installed.push_back(installedAddon("Foo", "1"));
  store->installed.push_back(installedAddon("Bar", "2"));

  // The addon is named by its folder here, although its ID is "2"; Remove accepts either.
  ASSERT_OK(manager->Remove("Bar", false));
  EXPECT_TRUE(std::filesystem::exists(sv / "Bar.lua"));  // flag clear: left alone
  ASSERT_OK(manager->Remove("Foo", true));
  EXPECT_FALSE(std::filesystem::exists(sv / "Foo.lua"));
  EXPECT_FALSE(std::filesystem::exists(sv / "Foo.bak"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].data["status"], "Uninstalled");
  // The payload's ID is the argument given to Remove, "Foo", and not the recorded ID "1".
  EXPECT_EQ(events[1].data["metadata"]["id"], "Foo");

  // A hostile name never deletes anything, whether or not the store knows it.
  auto hostile = manager->Remove("../../something", true);
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error().message(), "addon not found with id or folder name: ../../something");
  EXPECT_TRUE(std::filesystem::exists(dir / "something.lua"));
  // Now the store does know the name, as the ID of folder "x". The removal succeeds and emits the
  // third event, yet the name is still not used to build a saved-variables path. The refused call
  // before it emitted nothing.
  store->installed.push_back(installedAddon("x", "../../something"));
  ASSERT_OK(manager->Remove("../../something", true));
  EXPECT_TRUE(std::filesystem::exists(dir / "something.lua"));
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(ManagerTest, ListInstalledFillsEnabledStateAndCategoryNames) {
  store->installed = {installedAddon("On", "1", "53"), installedAddon("Off", "2", "Other"),
                      installedAddon("Unlisted", "3")};
  // The last entry differs from the folder "Unlisted" only in case, so it does not apply and that
  // addon counts as enabled.
  writeFile(dir / "live/AddOnSettings.txt", "#Version 1\n#Default\nOn 1\nOff 0\nunlisted 0\n");
  provider->categories = {{"53", "Libraries"}, {"53", "Libs"}};
  auto list = manager->ListInstalled();
  ASSERT_OK(list);
  EXPECT_TRUE((*list)[0].IsEnabled);
  EXPECT_FALSE((*list)[1].IsEnabled);
  EXPECT_TRUE((*list)[2].IsEnabled);  // lookups are by exact folder name
  EXPECT_EQ((*list)[0].Metadata.Category, "Libs");  // a later duplicate wins
  // "Other" is not a known category ID, so it stays as stored.
  EXPECT_EQ((*list)[1].Metadata.Category, "Other");

  // Neither failure stops the listing. Without categories the raw ID "53" remains, and without an
  // addon path there are no settings to read, so even "Off" counts as enabled. Only an error from
  // the store's own list is returned, unchanged.
  provider->categoriesError = Error("offline");
  store->config.AddonPath = "";
  list = manager->ListInstalled();
  ASSERT_OK(list);
  EXPECT_TRUE((*list)[1].IsEnabled);
  EXPECT_EQ((*list)[0].Metadata.Category, "53");
  store->listError = Error("disk gone");
  EXPECT_EQ(manager->ListInstalled().error().message(), "disk gone");
}

TEST_F(ManagerTest, SetAddonEnabled) {
  auto settings = dir / "live/AddOnSettings.txt";
  writeFile(settings, "#Version 1\n#Default\nFoo 1\n");
  ASSERT_OK(manager->SetAddonEnabled("Foo", false));
  EXPECT_EQ(testing::readFile(settings), "#Version 1\n#Default\nFoo 0\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "queue-task-finished");
  // The event has no payload; it only signals that something changed.
  EXPECT_TRUE(events[0].data.is_null());

  store->config.AddonPath = "";
  EXPECT_EQ(manager->SetAddonEnabled("Foo", true).error().message(), "addon path not configured");
  // The addon path is still empty, so this also shows that the config error is reported before the
  // path is checked. Neither failed call emits an event.
  store->configError = Error("bad file");
  EXPECT_EQ(manager->SetAddonEnabled("Foo", true).error().message(), "failed to get config: bad file");
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManagerTest, DetailsScanTheArchiveOnlyWithoutDeclaredDependencies) {
  provider->addons["5"] = AddonMetadata{.ID = "5", .StructuredDeps = {{.Name = "LibA"}}};
  auto d = manager->GetAddonDetails("5");
  ASSERT_OK(d);
  // Declared dependencies stay in StructuredDeps. Dependencies is left unset, which is different
  // from an empty list, and no archive is downloaded.
  EXPECT_FALSE(d->Dependencies.has_value());
  EXPECT_EQ(std::count(provider->calls.begin(), provider->calls.end(), "Download:5"), 0);

  provider->addons["6"] = AddonMetadata{.ID = "6"};
  // Holds the cases the scan has to sort out: a version condition (">=30"), a version suffix
  // ("LibFoo-1.2" against the folder LibFoo), a repeat in other case ("LIBSTUB"), a manifest at
  // the top level, a "./" prefix and a manifest not named like its folder.
  provider->archives["6"] = testing::makeZip({
      {"MyAddon/MyAddon.txt", "## Title: My\n## DependsOn: LibStub LibAddonMenu-2.0>=30 LibFoo-1.2\n"},
      {"MyAddon/Libs/LibAddonMenu-2.0/LibAddonMenu-2.0.txt", "## Title: LAM\n"},
      {"MyAddon/Libs/LibFoo/LibFoo.addon", "## DependsOn: LIBSTUB Lib\n"},
      {"Lib.txt", "## Title: top\n"},
      {"./Other/Readme.txt", "## DependsOn: Lib Other LibMore\n"},
  });
  d = manager->GetAddonDetails("6");
  ASSERT_OK(d);
  // LibAddonMenu-2.0 and LibFoo drop out because the archive bundles them, and Lib and Other are
  // likewise names it contains. LIBSTUB merges into the first spelling, LibStub. What remains
  // keeps the order in which it was found.
  EXPECT_EQ(d->Dependencies, (std::vector<std::string>{"LibStub", "LibMore"}));

  // Bytes after the archive's end record (as some upload tools leave them) do
  // not stop the scan: the archive itself is intact and installs as well.
  provider->addons["9"] = AddonMetadata{.ID = "9"};
  provider->archives["9"] =
      testing::makeZip({{"MyAddon/MyAddon.txt", "## DependsOn: LibStub\n"}}) + std::string(64, 'J');
  d = manager->GetAddonDetails("9");
  ASSERT_OK(d);
  EXPECT_EQ(d->Dependencies, std::vector<std::string>{"LibStub"});

  provider->addons["7"] = AddonMetadata{.ID = "7"};
  provider->archives["7"] = "not a zip";
  auto bad = manager->GetAddonDetails("7");
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 makes this a starts-with check; the rest of the message is
  // left open because it comes from the zip reader.
  EXPECT_EQ(bad.error().message().rfind("failed to read zip archive: ", 0), 0u) << bad.error().message();
  provider->addons["8"] = AddonMetadata{.ID = "8"};
  EXPECT_EQ(manager->GetAddonDetails("8").error().message(),
            "failed to download addon archive: download failed: 404");
}

TEST_F(ManagerTest, UpdateAllMetadataTextsAndCarriedFields) {
  Addon a = installedAddon("Foo", "1");
  a.Metadata.Version = "1.0";
  // Set but empty means "known to have none", so the catalogue's LibX must not replace it.
  a.Metadata.Dependencies = std::vector<std::string>{};
  Addon b = installedAddon("Bar", "2");
  b.Metadata.InstallDate = 42;
  Addon c = installedAddon("Gone", "3");
  // "Loose" has no ID and is left out of the total, which gives 3 of 4 addons. "Gone" has an ID
  // but no catalogue entry, so its fetch fails.
  store->installed = {a, installedAddon("Loose"), b, c};
  provider->addons["1"] = AddonMetadata{.ID = "1", .Name = "Foo", .Version = "2",
                                        .Dependencies = std::vector<std::string>{"LibX"}};
  provider->addons["2"] = AddonMetadata{.ID = "2", .Name = "Bar", .Version = "3"};
  std::vector<std::string> texts;
  auto r = manager->UpdateAllMetadata(Context::background(), [&](const std::string& t) { texts.push_back(t); });
  // One failed fetch becomes a warning text and lowers the count; it does not set the error or
  // stop the run.
  EXPECT_EQ(r.count, 2);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(texts, (std::vector<std::string>{"Listing installed addons...", "Found 3 managed addons to update",
                                             "[1/3] Updating Foo...", "[2/3] Updating Bar...",
                                             "[3/3] Updating Gone...",
                                             "Warning: Failed to fetch metadata for Gone: addon not found: 3",
                                             "Finished: Successfully updated 2 of 3 addons"}));
  // Only addons whose fetch succeeded are written back, in listing order, so index 0 is Foo and
  // index 1 is Bar.
  ASSERT_EQ(store->updated.size(), 2u);
  // The installed version stays: the catalogue's newer "2" must not hide the update.
  EXPECT_EQ(store->updated[0].Metadata.Version, "1.0");
  EXPECT_EQ(store->updated[0].Metadata.Dependencies, std::vector<std::string>{});  // stored list kept
  EXPECT_GT(store->updated[0].Metadata.InstallDate, 0);                          // folder time filled in
  EXPECT_EQ(store->updated[1].Metadata.InstallDate, 42);

  Context cancelled = Context::background().withCancel();
  cancelled.cancel();
  texts.clear();
  r = manager->UpdateAllMetadata(cancelled, [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(r.count, 0);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message(), "context canceled");
  EXPECT_EQ(texts.back(), "Update metadata cancelled");

  store->installed.clear();
  texts.clear();
  r = manager->UpdateAllMetadata(Context::background(), [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(texts, (std::vector<std::string>{"Listing installed addons...", "Found 0 managed addons to update",
                                             "Finished: Successfully updated 0 of 0 addons"}));
  store->listError = Error("x");
  // The progress callback may be null; the run then has to skip its texts.
  EXPECT_EQ(manager->UpdateAllMetadata(Context::background(), nullptr).error->message(),
            "failed to list installed addons: x");
}

// The refresh takes names, authors, descriptions and links from the
// catalogue, but keeps the version of the files on disk: the manifest's, else
// the recorded one.
TEST_F(ManagerTest, UpdateAllMetadataKeepsTheInstalledVersion) {
  // Three sources compete for the version. Votans has all of them: manifest 3.990, recorded 3.125
  // and catalogue 2.596, and the manifest wins. Rec has no manifest, so its recorded 3.0.2 beats
  // the catalogue's 3.1.0.
  Addon withManifest = installedAddon("Votans", "1");
  withManifest.Metadata.Version = "3.125";  // recorded
  writeFile(std::filesystem::path(withManifest.InstalledPath) / "Votans.txt", "## Title: V\n## Version: 3.990\n");
  Addon recorded = installedAddon("Rec", "2");
  recorded.Metadata.Version = "3.0.2";
  Addon unknown = installedAddon("Unknown", "3");
  store->installed = {withManifest, recorded, unknown};
  provider->addons["1"] = AddonMetadata{.ID = "1", .Name = "Votan's Minimap", .Author = "votan", .Version = "2.596",
                                        .Description = "d", .URL = "https://www.esoui.com/x"};
  provider->addons["2"] = AddonMetadata{.ID = "2", .Name = "Rec New", .Version = "3.1.0"};
  provider->addons["3"] = AddonMetadata{.ID = "3", .Name = "U", .Version = "7"};
  auto r = manager->UpdateAllMetadata(Context::background(), nullptr);
  EXPECT_EQ(r.count, 3);
  ASSERT_EQ(store->updated.size(), 3u);
  EXPECT_EQ(store->updated[0].Metadata.Version, "3.990");
  EXPECT_EQ(store->updated[0].Metadata.Name, "Votan's Minimap");
  EXPECT_EQ(store->updated[0].Metadata.Author, "votan");
  EXPECT_EQ(store->updated[0].Metadata.URL, "https://www.esoui.com/x");
  EXPECT_EQ(store->updated[1].Metadata.Version, "3.0.2");
  EXPECT_EQ(store->updated[1].Metadata.Name, "Rec New");
  EXPECT_EQ(store->updated[2].Metadata.Version, "7");  // nothing known on disk: the catalogue's
}

TEST_F(ManagerTest, DerivedLocations) {
  store::Config cfg;
  cfg.AddonPath = "/games/live/AddOns";
  EXPECT_EQ(settingsFile(cfg), "/games/live/AddOnSettings.txt");
  EXPECT_EQ(savedVariablesDir(cfg), std::filesystem::path("/games/live/SavedVariables"));
  cfg.SavedVariablesPath = "/sv";
  EXPECT_EQ(savedVariablesDir(cfg), std::filesystem::path("/sv"));
  // With neither path configured there is no directory to name, and the result is empty rather
  // than a relative path.
  EXPECT_FALSE(savedVariablesDir(store::Config{}).has_value());
  Addon a;
  // Backslashes have to be split as well, including on systems where std::filesystem treats only
  // "/" as a separator.
  a.InstalledPath = "C:\\Games\\AddOns\\Foo";
  EXPECT_EQ(folderNameOf(a), "Foo");
  a.InstalledPath = "/x/AddOns/Bar";
  EXPECT_EQ(folderNameOf(a), "Bar");
}

TEST_F(ManagerTest, DependencyGraphAndDependents) {
  Addon app = installedAddon("App", "1");
  app.Metadata.Dependencies = std::vector<std::string>{"LibFoo-2.0", "LibMissing"};
  Addon other = installedAddon("Other", "2");
  other.Metadata.Dependencies = std::vector<std::string>{"LibAddonMenu-2.0"};
  // These folders probe what counts as a library: the prefix "Lib" or "lib", or the category
  // "Libraries". "LiBBar" has neither spelling, and LibFoo and LibAddonMenu-2.0 are in use.
  store->installed = {app, other, installedAddon("LibFoo"), installedAddon("LibBar"), installedAddon("Libra"),
                      installedAddon("libBaz"), installedAddon("LiBBar"), installedAddon("Marked", "", "Libraries"),
                      installedAddon("LibAddonMenu-2.0")};
  auto g = manager->GetDependencyGraph();
  ASSERT_OK(g);
  EXPECT_EQ(g->Nodes["LibFoo"].DependentDirs, std::vector<std::string>{"App"});
  // An addon's own node keeps the names as declared, with suffix and even when not installed. The
  // reverse link is resolved to the real folder, so "LibFoo-2.0" counts for LibFoo.
  EXPECT_EQ(g->Nodes["App"].DependencyDirs, (std::vector<std::string>{"LibFoo-2.0", "LibMissing"}));
  EXPECT_EQ(g->Nodes["App"].DependentDirs, std::vector<std::string>{});
  // Collected into a set because the order of the orphans is not part of what is checked.
  std::set<std::string> orphans;
  for (const auto& o : *g->Orphans) orphans.insert(folderNameOf(o));
  EXPECT_EQ(orphans, (std::set<std::string>{"LibBar", "Libra", "libBaz", "Marked"}));

  // The name is given without the version suffix and still finds Other, which declares
  // "LibAddonMenu-2.0".
  auto deps = manager->GetDependents("LibAddonMenu");
  ASSERT_OK(deps);
  ASSERT_TRUE(deps->has_value());
  ASSERT_EQ((*deps)->size(), 1u);
  EXPECT_EQ((**deps)[0].Metadata.ID, "2");
  // Matching ignores case and accepts part of a name, so "lib" finds App and Other. App is listed
  // once although two of its dependencies match.
  auto lib = manager->GetDependents("lib");
  ASSERT_OK(lib);
  EXPECT_EQ((*lib)->size(), 2u);
  // No match is a success holding an empty optional, not an empty vector, so callers have to check
  // both layers before reading the list.
  auto none = manager->GetDependents("Nothing");
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace velkor::manager
