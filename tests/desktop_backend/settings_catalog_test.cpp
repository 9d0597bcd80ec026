// Settings, contexts and the catalogues through the bridge.
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// Stands up one world for the whole suite: ESOUI with three addons in two categories and a
// registry with one addon. The tests compare exact ids, so another addon or a changed author or
// category here alters the expected lists below. Cart owns both 101 and 103, which gives the
// author search two hits, and the category of 102 has commas in its name.
class SettingsAndCatalog : public BridgeSuite {
 protected:
  // Runs once before the first test, so settings, followed authors and contexts saved by one test
  // are still there for the next. Tests that depend on the active context therefore begin with
  // freshContext and a name of their own.
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.setCategories({{"53", "Libraries"}, {"12", "Bags, Bank, Inventory"}});
      w.esoui.addAddon({.id = "101", .name = "Alpha Map", .author = "Cart", .version = "2.0", .category = "53",
                        .changeLog = "v2.0: new pins"});
      w.esoui.addAddon({.id = "102", .name = "Beta Bags", .author = "Pack", .version = "1.0", .category = "12"});
      w.esoui.addAddon({.id = "103", .name = "LibGamma", .author = "Cart", .version = "3", .category = "53",
                        .dirs = {"LibGamma"}});
      w.registry.addAddon({.id = "velkor-delta", .name = "Delta Tools", .author = "Reg", .category = "Utility"});
    });
  }
};

TEST_F(SettingsAndCatalog, SettingsRoundTripAndTheirErrors) {
  freshContext("Settings");
  BJson cfg = ok("GetSettings");
  ASSERT_TRUE(cfg.is_object()) << cfg;
  // The record just read is edited and sent back whole, so the fields not named here go back with
  // the values they had.
  cfg["queue_concurrent_downloads"] = 0;
  cfg["catalog_cache_ttl"] = 120;
  cfg["theme"] = "dark";
  ok("SaveSettings", BJson::array({cfg}));
  BJson back = ok("GetSettings");
  // 0 is stored as given (the download pool counts it as 1; reading the
  // settings fills in the default).
  BJson file = BJson::parse(readFile(world().home.configDir() / "Velkor" / "config.json"));
  EXPECT_EQ(file["queue_concurrent_downloads"], 0);
  EXPECT_EQ(back["catalog_cache_ttl"], 120);
  EXPECT_EQ(back["theme"], "dark");

  // A value that is no record gets the bare message. A record with a field of the wrong type gets
  // the same text plus a reason after the colon, and there just the start is compared.
  EXPECT_EQ(err("SaveSettings", BJson::array({"not a record"})),
            "SaveSettings: argument 1 must be a settings record");
  EXPECT_TRUE(err("SaveSettings", BJson::array({{{"theme", 5}}}))
                  .starts_with("SaveSettings: argument 1 must be a settings record: "));
  // A refused record changed nothing.
  EXPECT_EQ(ok("GetSettings")["theme"], "dark");
}

TEST_F(SettingsAndCatalog, SwitchingContextsAnnouncesTheSwitch) {
  auto addons = freshContext("First");
  EXPECT_EQ(ok("GetActiveContext"), "First");
  freshContext("Second");

  // The mark is set before the failing call, so the event list read further down covers both calls
  // and would show an event sent for the unknown context.
  size_t from = app().mark();
  std::string e = err("SetActiveContext", BJson::array({"Nowhere"}));
  EXPECT_EQ(e, "context not found: Nowhere");
  EXPECT_EQ(ok("GetActiveContext"), "Second");

  ok("SetActiveContext", BJson::array({"First"}));
  // Waits for the last event the switch is expected to send. Comparing the list sooner could miss
  // it.
  auto finished = app().waitFor("update-check-finished", from);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->hasData);
  std::vector<std::string> names;
  // Queue updates are left out because they do not belong to the switch. The remaining events are
  // compared in the order they came.
  for (const auto& ev : app().events(from)) {
    if (ev.name != "queue-update") names.push_back(ev.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"context-changed", "update-check-finished"}))
      << "the unknown context emitted something";
  // Searches again from the same mark, so an event that has already passed is still found.
  auto changed = app().waitFor("context-changed", from);
  EXPECT_EQ(changed->data, "First");
  EXPECT_EQ(ok("GetActiveContext"), "First");
  // The settings follow the active context: the path is the folder made for First, although Second
  // was created after it.
  EXPECT_EQ(ok("GetSettings")["addon_path"], addons.string());
}

// The setup wizard's folder check: a missing folder is refused with its
// reason, and may be created only inside the game's documents folder.
TEST_F(SettingsAndCatalog, AddonFolderCheckAndCreation) {
  // Only the game folder "live" is made. AddOns is then missing directly inside an existing
  // documents tree, which is the case that may be created.
  auto game = home() / "Documents" / "Elder Scrolls Online" / "live";
  std::filesystem::create_directories(game);
  BJson missing = ok("CheckAddonFolder", BJson::array({(game / "AddOns").string()}));
  EXPECT_EQ(missing, (BJson{{"path", (game / "AddOns").string()},
                            {"exists", false},
                            {"can_create", true},
                            {"problem", "folder does not exist: " + (game / "AddOns").string()}}));
  // Has the same last two folder names as the good path but lies outside Documents, so the names
  // alone must not make it creatable.
  auto typo = home() / "Nowhere" / "live" / "AddOns";
  BJson refused = ok("CheckAddonFolder", BJson::array({typo.string()}));
  // The fallback is the opposite of the expected value, so an answer without the key fails the
  // test too.
  EXPECT_EQ(refused.value("can_create", true), false);
  EXPECT_EQ(refused.value("problem", ""), "folder does not exist: " + typo.string());
  EXPECT_EQ(err("CreateAddonFolder", BJson::array({typo.string()})), "folder does not exist: " + typo.string());
  // Looks at the topmost missing folder, since a refused creation must not leave even a parent
  // behind.
  EXPECT_FALSE(std::filesystem::exists(home() / "Nowhere"));
  ok("CreateAddonFolder", BJson::array({(game / "AddOns").string()}));
  EXPECT_TRUE(std::filesystem::is_directory(game / "AddOns"));
  // An empty problem means the folder is accepted. The fallback "x" makes an absent key fail.
  EXPECT_EQ(ok("CheckAddonFolder", BJson::array({(game / "AddOns").string()})).value("problem", "x"), "");
}

TEST_F(SettingsAndCatalog, DetectsGameFoldersAndDrives) {
  auto pts = home() / "Documents" / "Elder Scrolls Online" / "pts" / "AddOns";
  std::filesystem::create_directories(pts);
  // The outer array is the argument list and the inner one is the single argument, an empty list
  // of strings. The result maps a context name to its AddOns path, here "PTS" for the folder
  // "pts".
  BJson found = ok("AutoDetectContexts", BJson::array({BJson::array()}));
  ASSERT_TRUE(found.is_object()) << found;
  EXPECT_EQ(found.value("PTS", ""), pts.string()) << found;
  EXPECT_EQ(ok("GetAvailableDrives"), BJson::array());  // no drive letters here
  EXPECT_EQ(err("AutoDetectContexts", BJson::array({"C:"})),
            "AutoDetectContexts: argument 1 must be a list of strings");
}

TEST_F(SettingsAndCatalog, ProvidersSearchAndCategories) {
  freshContext("Catalog");
  BJson providers = ok("GetProviders");
  ASSERT_TRUE(providers.is_array());
  std::vector<std::string> ids;
  for (const auto& p : providers) ids.push_back(p.value("id", ""));
  // The order counts as well: esoui comes before velkor.
  EXPECT_EQ(ids, (std::vector<std::string>{"esoui", "velkor"}));

  BJson esouiOnly = {{"id", "esoui"}, {"name", "ESOUI"}};
  BJson hits = ok("SearchAddons", BJson::array({"alpha", esouiOnly}));
  ASSERT_EQ(hits.size(), 1u) << hits;
  EXPECT_EQ(hits[0]["id"], "101");
  // A provider record with nothing but an id is enough to choose the catalogue.
  EXPECT_EQ(ok("SearchAddons", BJson::array({"delta", {{"id", "velkor"}}})).size(), 1u);
  EXPECT_EQ(ok("SearchAddons", BJson::array({"alpha", nullptr})).size(), 1u);  // the default catalogue
  // A search without hits gives an empty list, whereas GetAuthorAddons below answers null for an
  // unknown author.
  EXPECT_EQ(ok("SearchAddons", BJson::array({"zzz-nothing", esouiOnly})), BJson::array());
  EXPECT_EQ(err("SearchAddons", BJson::array({"x", "esoui"})), "SearchAddons: argument 2 must be a provider record");

  BJson cats = ok("GetCategories", BJson::array({esouiOnly}));
  ASSERT_TRUE(cats.is_array());
  bool libraries = false;
  for (const auto& c : cats) libraries = libraries || c.value("name", "") == "Libraries";
  EXPECT_TRUE(libraries) << cats;
}

TEST_F(SettingsAndCatalog, BrowseMatchesTheCategoryByteForByte) {
  freshContext("Browse");
  BJson esouiOnly = {{"id", "esoui"}, {"name", "ESOUI"}};
  struct Case {
    std::string category;
    std::vector<std::string> ids;
  };
  // An empty category lists the whole catalogue. Otherwise the full name must match: "libraries"
  // differs in case and "Librar" is just a prefix, so both find nothing. "Bags, Bank, Inventory"
  // is one category and must not be split at its commas.
  for (const Case& c : std::vector<Case>{{"", {"101", "102", "103"}},
                                         {"Libraries", {"101", "103"}},
                                         {"libraries", {}},
                                         {"Bags, Bank, Inventory", {"102"}},
                                         {"Librar", {}}}) {
    BJson list = ok("BrowseAddons", BJson::array({c.category, esouiOnly}));
    ASSERT_TRUE(list.is_array()) << c.category << ": " << list;
    std::vector<std::string> got;
    for (const auto& e : list) got.push_back(e.value("id", ""));
    EXPECT_EQ(got, c.ids) << "category '" << c.category << "'";
  }
}

TEST_F(SettingsAndCatalog, DetailsChangeLogsAndDependencies) {
  freshContext("Details");
  // A bare id, an id with the provider in front and a page address all lead to the same addon.
  // From the address the number after "info" counts, and the name behind it is ignored.
  for (const std::string text : {"101", "esoui:101", "https://www.esoui.com/downloads/info101-AlphaMap.html"}) {
    BJson d = ok("GetAddonDetails", BJson::array({text}));
    EXPECT_EQ(d.value("id", ""), "101") << text;
    EXPECT_EQ(d.value("name", ""), "Alpha Map") << text;
  }
  // Empty text, free text and a path get one and the same error, before anything could be looked
  // up under them.
  for (const std::string bad : {"", "not an addon", "../../etc/passwd"}) {
    EXPECT_EQ(err("GetAddonDetails", BJson::array({bad})), "invalid addon URL or ID") << bad;
  }
  EXPECT_EQ(ok("GetChangeLog", BJson::array({"101"})), "v2.0: new pins");
  EXPECT_FALSE(err("GetChangeLog", BJson::array({"../x"})).empty());

  BJson dep = ok("SearchDependency", BJson::array({"LibGamma"}));
  ASSERT_TRUE(dep.is_object()) << dep;
  // Addon 103 has LibGamma both as its name and as its folder, so this holds whichever of the two
  // the search goes by.
  EXPECT_EQ(dep.value("best_match_id", ""), "103") << dep;
  BJson none = ok("SearchDependency", BJson::array({"LibNobodyHasThis"}));
  EXPECT_TRUE(none["results"].is_null()) << none;

  BJson graph = ok("GetDependencyGraph");
  ASSERT_TRUE(graph.is_object()) << graph;
  EXPECT_TRUE(graph.contains("nodes")) << graph;
}

TEST_F(SettingsAndCatalog, FollowedAuthors) {
  freshContext("Authors");
  EXPECT_EQ(ok("GetFollowedAuthors"), BJson::array());
  ok("FollowAuthor", BJson::array({"esoui", "Cart"}));
  BJson followed = ok("GetFollowedAuthors");
  ASSERT_EQ(followed.size(), 1u) << followed;
  EXPECT_EQ(followed[0].value("name", ""), "Cart");

  BJson theirs = ok("GetAuthorAddons", BJson::array({"esoui", "Cart"}));
  ASSERT_TRUE(theirs.is_array()) << theirs;
  std::vector<std::string> ids;
  for (const auto& a : theirs) ids.push_back(a.value("id", ""));
  // Sorted first, because the order of an author's addons is not part of what is tested.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"101", "103"}));
  EXPECT_TRUE(ok("GetAuthorAddons", BJson::array({"esoui", "Nobody At All"})).is_null());

  // Takes a display name and a list of provider and name pairs. A plain string in place of the
  // list is refused by the next call.
  ok("LinkAuthors", BJson::array({"Cartographer", BJson::array({{{"provider", "esoui"}, {"name", "Cart"}}})}));
  EXPECT_EQ(err("LinkAuthors", BJson::array({"X", "Cart"})), "LinkAuthors: argument 2 must be a list of author records");
  ok("UnfollowAuthor", BJson::array({"esoui", "Cart"}));
  EXPECT_EQ(ok("GetFollowedAuthors"), BJson::array());
  // The number of arguments is checked too, and the message gives both the expected and the
  // received count.
  EXPECT_EQ(err("FollowAuthor", BJson::array({"esoui"})), "FollowAuthor: expected 2 arguments, got 1");
}

}  // namespace
}  // namespace velkor::testing

namespace velkor::testing {
namespace {

// The registry answers every request with 503 while ESOUI works: browsing or
// searching the registry alone is an error with its reason, never an empty
// list; all catalogues together show what ESOUI has.
class CatalogueDown : public BridgeSuite {
 protected:
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.addAddon({.id = "101", .name = "Alpha Map", .author = "Cart", .version = "2.0"});
      w.registry.addAddon({.id = "velkor-delta", .name = "Delta Tools", .author = "Reg", .category = "Utility"});
      // Set after the addon was added, so the registry does hold an entry that the failing
      // requests keep out of reach.
      w.registry.failRoot(503);
      w.registry.refuseAllTokens(true);
    });
  }
};

TEST_F(CatalogueDown, AFailingCatalogueIsAnErrorWithItsReason) {
  freshContext("Down");
  BJson registry = {{"id", "velkor"}, {"name", "Velkor"}, {"is_default", false}};
  std::string browse = err("BrowseAddons", BJson::array({"", registry}));
  // The text after the colon is the reason, which is left open here. Browsing and searching differ
  // in the verb, so the message tells which call failed.
  EXPECT_TRUE(browse.starts_with("failed to fetch the velkor catalogue: ")) << browse;
  std::string search = err("SearchAddons", BJson::array({"delta", registry}));
  EXPECT_TRUE(search.starts_with("failed to search the velkor catalogue: ")) << search;
  // With null for the provider the call succeeds despite the failing registry. The single hit is
  // the ESOUI addon, and velkor-delta is simply absent.
  BJson all = ok("BrowseAddons", BJson::array({"", nullptr}));
  ASSERT_EQ(all.size(), 1u) << all;
  EXPECT_EQ(all[0].value("id", ""), "101");
  // The failure is in the log as well.
  EXPECT_NE(readFile(world().logs.path() / "velkor.log").find("Failed to fetch the velkor catalogue"), std::string::npos);
}

}  // namespace
}  // namespace velkor::testing
