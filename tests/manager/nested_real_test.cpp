// Addons inside addon folders over real players' trees and their real
// AddOnSettings.txt from the shared fixtures: what is listed and switched is
// what the tree and the file say.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "manager/manager.h"
#include "profile/parser.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velkor::manager {
namespace {

namespace stdfs = std::filesystem;
using domain::Addon;
using testing::readFile;
using testing::TempDir;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The nested addon folders the tree's manifest digest names: a manifest named
// like its folder, two or three folder levels below AddOns.
std::set<std::string> nestedFoldersOf(const stdfs::path& tree) {
  std::set<std::string> out;
  std::ifstream in(tree / "MANIFESTS.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::string path = line.substr(0, line.find('\t'));
    std::vector<std::string> parts;
    for (const auto& p : stdfs::path(path)) parts.push_back(p.string());
    if (parts.size() < 4 || parts.size() > 5 || parts[0] != "AddOns") continue;
    const std::string& folder = parts[parts.size() - 2];
    const std::string file = lower(parts.back());
    if (file != lower(folder) + ".txt" && file != lower(folder) + ".addon") continue;
    out.insert(stdfs::path(path).parent_path().lexically_relative("AddOns").generic_string());
  }
  return out;
}

// The real store over a folder; its configuration names only that folder.
class FolderStore : public store::LocalStore {
 public:
  using LocalStore::LocalStore;
  Result<store::Config> GetConfig() const override {
    store::Config cfg;
    cfg.AddonPath = addonPath();
    return cfg;
  }
};

// A game folder whose AddOns folder is the tree's (read in place through a
// link, never written) and whose AddOnSettings.txt is a copy of the real one.
struct Game {
  TempDir dir;
  std::shared_ptr<FolderStore> store;
  Game(const stdfs::path& tree, const stdfs::path& settings) {
    stdfs::create_directory_symlink(tree / "AddOns", dir / "AddOns");
    stdfs::copy_file(settings, dir / "AddOnSettings.txt");
    store = std::make_shared<FolderStore>(dir.path(), dir / "config.json", (dir / "AddOns").string(), "Live");
  }
  stdfs::path settingsFile() const { return dir / "AddOnSettings.txt"; }
};

struct Pair {
  const char* tree;
  const char* settings;
};
constexpr Pair kPairs[] = {{"dannystewart-eso-2022", "dannystewart-eso-2022"},
                           {"DDDGood-eso-addons-2023", "DDDGood-eso-addons-2023-09-03"}};

TEST(NestedReal, ListedAsTheTreeAndTheFileSay) {
  VELKOR_FIXTURE_OR_SKIP(addonTrees, "addons");
  const stdfs::path fixtures = addonTrees.parent_path();
  for (const Pair& p : kPairs) {
    const stdfs::path tree = fixtures / "addons" / p.tree;
    const stdfs::path settings = fixtures / "addonsettings" / p.settings / "AddOnSettings.txt";
    if (!stdfs::exists(tree / "MANIFESTS.tsv") || !stdfs::exists(settings)) GTEST_SKIP() << "fixtures not present: " << p.tree;
    Game game(tree, settings);
    AddonManager m(nullptr, game.store);
    auto list = m.ListInstalled();
    ASSERT_OK(list);
    auto states = profile::ParseAddOnSettings(game.settingsFile());
    ASSERT_OK(states);

    std::set<std::string> listed;
    std::map<std::string, const Addon*> byFolder;
    for (const auto& a : *list) {
      if (a.Parent.empty()) continue;
      std::string rel = stdfs::path(a.InstalledPath).lexically_relative(game.dir / "AddOns").generic_string();
      listed.insert(rel);
      EXPECT_EQ(a.Parent, rel.substr(0, rel.find('/'))) << rel;
      EXPECT_EQ(a.Status, "Nested") << rel;
      EXPECT_TRUE(a.Metadata.ID.empty()) << rel;
      // Enabled as the game's file says for this folder name (absent means on).
      const std::string folder = folderNameOf(a);
      auto it = states->find(folder);
      EXPECT_EQ(a.IsEnabled, it == states->end() ? true : it->second) << rel;
      byFolder[folder] = &a;
    }
    EXPECT_EQ(listed, nestedFoldersOf(tree)) << p.tree;

    if (std::string(p.tree) == "dannystewart-eso-2022") {
      // HarvestMap ships its zone modules three levels down; HarvestMapData
      // carries newer copies of the same modules, which the game loads.
      ASSERT_TRUE(listed.count("HarvestMap/Modules/HarvestMapAD"));
      for (const auto& a : *list) {
        std::string rel = stdfs::path(a.InstalledPath).lexically_relative(game.dir / "AddOns").generic_string();
        if (rel == "HarvestMap/Modules/HarvestMapAD") {
          EXPECT_TRUE(a.Shadowed);
          EXPECT_EQ(a.ShadowedBy, (game.dir / "AddOns/HarvestMapData/Modules/HarvestMapAD").string());
        }
        if (rel == "HarvestMapData/Modules/HarvestMapAD") {
          EXPECT_FALSE(a.Shadowed);
        }
      }
      EXPECT_EQ(byFolder.at("PersonalAssistantJunk")->Metadata.Dependencies,
                (std::vector<std::string>{"PersonalAssistant"}));
    } else {
      // "#Default" holds "CombatMetricsFightData 0" and "PersonalAssistantJunk" is on in every section.
      EXPECT_FALSE(byFolder.at("CombatMetricsFightData")->IsEnabled);
      EXPECT_TRUE(byFolder.at("PersonalAssistantJunk")->IsEnabled);
    }
  }
}

TEST(NestedReal, SwitchingANestedAddonChangesExactlyItsLines) {
  VELKOR_FIXTURE_OR_SKIP(addonTrees, "addons");
  const stdfs::path fixtures = addonTrees.parent_path();
  const stdfs::path tree = fixtures / "addons/DDDGood-eso-addons-2023";
  const stdfs::path settings = fixtures / "addonsettings/DDDGood-eso-addons-2023-09-03/AddOnSettings.txt";
  if (!stdfs::exists(tree / "AddOns") || !stdfs::exists(settings)) GTEST_SKIP() << "fixtures not present";
  Game game(tree, settings);
  AddonManager m(nullptr, game.store);
  const std::string before = readFile(game.settingsFile());

  ASSERT_OK(m.SetAddonEnabled("CombatMetricsFightData", true));
  const std::string after = readFile(game.settingsFile());
  auto a = lines(before), b = lines(after);
  ASSERT_EQ(a.size(), b.size());
  int changed = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++changed;
    EXPECT_EQ(a[i].substr(0, a[i].find_last_of(' ')), "CombatMetricsFightData") << a[i];
    EXPECT_EQ(b[i], a[i].substr(0, a[i].size() - 1) + "1") << b[i];
  }
  EXPECT_GE(changed, 1);
  auto list = m.ListInstalled();
  ASSERT_OK(list);
  for (const auto& x : *list) {
    if (folderNameOf(x) == "CombatMetricsFightData") {
      EXPECT_TRUE(x.IsEnabled);
    }
  }
}

}  // namespace
}  // namespace velkor::manager
