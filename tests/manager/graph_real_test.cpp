// The dependency graph over a real store: real players' AddOns trees rebuilt
// from the shared fixtures, and a small tree of our own.
#include <algorithm>
#include <cstdlib>

#include "manager/manager.h"
#include "store/manifest.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velkor::manager {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Expects the addons in root/AddOns, the layout that both tests below create.
std::shared_ptr<store::LocalStore> storeOver(const stdfs::path& root) {
  return std::make_shared<store::LocalStore>(root, root / "config.json", (root / "AddOns").string(), "Live");
}

TEST(GraphReal, LibraryNamedOnASecondDependsOnLineIsNoOrphan) {
  TempDir dir;
  // The version limits after >= are not part of the name: the nodes are looked up as plain
  // LibAddonMenu-2.0 and LibCustomMenu.
  writeFile(dir / "AddOns/pChat/pChat.txt",
            "## Title: pChat\n## DependsOn: LibAddonMenu-2.0>=35\n## DependsOn: LibCustomMenu>=721\n");
  writeFile(dir / "AddOns/LibAddonMenu-2.0/LibAddonMenu-2.0.txt", "## Title: LAM\n");
  writeFile(dir / "AddOns/LibCustomMenu/LibCustomMenu.txt", "## Title: LCM\n");
  writeFile(dir / "AddOns/LibUnused/LibUnused.txt", "## Title: Unused\n");
  // The provider is null, so the graph has to be built from the store alone.
  AddonManager m(nullptr, storeOver(dir.path()));
  auto g = m.GetDependencyGraph();
  ASSERT_OK(g);
  EXPECT_EQ(g->Nodes["LibCustomMenu"].DependentDirs, std::vector<std::string>{"pChat"});
  EXPECT_EQ(g->Nodes["LibAddonMenu-2.0"].DependentDirs, std::vector<std::string>{"pChat"});
  ASSERT_EQ(g->Orphans->size(), 1u);
  EXPECT_EQ(folderNameOf((*g->Orphans)[0]), "LibUnused");
}

// "## OptionalDependsOn" names libraries an addon loads when present: such a
// library is in use and never offered as an orphan (LibSlashCommander of
// BeamMeUp, LibMultiAccountSets of FCOItemSaver in real trees).
TEST(GraphReal, LibraryNamedAsOptionalDependencyIsNoOrphan) {
  TempDir dir;
  writeFile(dir / "AddOns/BeamMeUp/BeamMeUp.txt",
            "## Title: BeamMeUp\n## DependsOn: LibZone\n## OptionalDependsOn: LibSlashCommander>=4\n"
            "## OptionalDependsOn: LibMultiAccountSets-1.0\n");
  writeFile(dir / "AddOns/LibZone/LibZone.txt", "## Title: LibZone\n");
  writeFile(dir / "AddOns/LibSlashCommander/LibSlashCommander.txt", "## Title: LSC\n");
  writeFile(dir / "AddOns/LibMultiAccountSets/LibMultiAccountSets.txt", "## Title: LMAS\n");
  // Naming itself does not keep a library.
  writeFile(dir / "AddOns/LibSelf/LibSelf.txt", "## Title: Self\n## OptionalDependsOn: LibSelf\n");
  writeFile(dir / "AddOns/LibUnused/LibUnused.txt", "## Title: Unused\n");
  AddonManager m(nullptr, storeOver(dir.path()));
  auto g = m.GetDependencyGraph();
  ASSERT_OK(g);
  std::vector<std::string> orphans;
  for (const auto& o : *g->Orphans) orphans.push_back(folderNameOf(o));
  std::sort(orphans.begin(), orphans.end());
  EXPECT_EQ(orphans, (std::vector<std::string>{"LibSelf", "LibUnused"}));
  // Required-by lists keep naming hard dependencies only.
  EXPECT_TRUE(g->Nodes["LibSlashCommander"].DependentDirs->empty());
  EXPECT_EQ(g->Nodes["LibZone"].DependentDirs, std::vector<std::string>{"BeamMeUp"});
}

TEST(GraphReal, RealTrees) {
  VELKOR_FIXTURE_OR_SKIP(addons, "addons");
  auto tool = addons.parent_path().parent_path() / "tools" / "make-addons-tree";
  if (!stdfs::exists(tool)) GTEST_SKIP() << "make-addons-tree not present";
  for (const char* tree : {"dannystewart-eso-2022", "DDDGood-eso-addons-2023"}) {
    TempDir dir;
    std::string cmd = "'" + tool.string() + "' '" + (addons / tree).string() + "' '" + dir.path().string() +
                      "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    AddonManager m(nullptr, storeOver(dir.path()));
    auto g = m.GetDependencyGraph();
    ASSERT_OK(g);
    ASSERT_GT(g->Nodes.size(), 50u) << tree;
    for (const auto& [key, node] : g->Nodes) {
      // Nodes are top-level folders only; nested libraries never become nodes.
      EXPECT_TRUE(stdfs::is_directory(dir / "AddOns" / key)) << key;
      for (const auto& d : *node.DependentDirs) EXPECT_TRUE(g->Nodes.count(d)) << d;
    }
    for (const auto& o : *g->Orphans) {
      std::string key = folderNameOf(o);
      EXPECT_TRUE(g->Nodes.at(key).DependentDirs->empty()) << key;
      bool library = key.starts_with("Lib") || key.starts_with("lib") || key.starts_with("LIB") ||
                     o.Metadata.Category == "Library" || o.Metadata.Category == "library" ||
                     o.Metadata.Category == "Libraries";
      EXPECT_TRUE(library) << key;
    }
    // A library that some installed addon declares is never offered as an orphan.
    for (const auto& [key, node] : g->Nodes) {
      if (!node.DependencyDirs) continue;
      for (const auto& d : *node.DependencyDirs) {
        if (!g->Nodes.count(d)) continue;
        for (const auto& o : *g->Orphans) EXPECT_NE(folderNameOf(o), d) << tree;
      }
    }
    // Nor one that an installed addon names as an optional dependency.
    for (const auto& [key, node] : g->Nodes) {
      auto manifest = store::FindManifestPath((dir / "AddOns" / key).string(), key);
      if (manifest.empty()) continue;
      auto info = store::ParseManifest(manifest);
      if (!info) continue;
      for (const auto& d : store::ParseDependsOnField(info->OptionalDependsOn).value_or(std::vector<std::string>{})) {
        if (d == key || !g->Nodes.count(d)) continue;
        for (const auto& o : *g->Orphans) EXPECT_NE(folderNameOf(o), d) << tree << ": optional dependency of " << key;
      }
    }
  }
}

}  // namespace
}  // namespace velkor::manager
