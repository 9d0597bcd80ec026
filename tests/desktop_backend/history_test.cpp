// The change history through the bridge: entries of a download and a
// removal, a refused and a queued undo, previous versions, a rollback, and
// pins.
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

class History : public BridgeSuite {
 protected:
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.addAddon({.id = "301", .name = "Hist Me", .author = "A", .version = "1.0", .dirs = {"HistMe"}});
    });
  }
  static BJson finished(const std::string& type, size_t from) { return app().waitTaskFinished(type, from); }
};

TEST_F(History, UndoRollbackAndPinThroughTheBridge) {
  auto addons = freshContext("Hist");
  size_t from = app().mark();
  ok("QueueDownload", BJson::array({"301"}));
  ASSERT_EQ(finished("Download", from).value("status", ""), "Completed");
  const std::string installedManifest = readFile(addons / "HistMe" / "HistMe.txt");
  from = app().mark();
  ok("QueueRemove", BJson::array({BJson::array({"301"}), false}));
  ASSERT_EQ(finished("Remove", from).value("status", ""), "Completed");
  ASSERT_FALSE(std::filesystem::exists(addons / "HistMe"));

  BJson entries = ok("GetHistory");
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].value("operation", ""), "remove");
  EXPECT_EQ(entries[1].value("operation", ""), "install");
  const std::string removal = entries[0].value("id", ""), install = entries[1].value("id", "");

  // The install lies behind the removal: the queued undo fails and says so.
  BJson plan = ok("GetUndoPlan", BJson::array({install}));
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].value("id", ""), removal);
  from = app().mark();
  ok("QueueUndo", BJson::array({install, false}));
  BJson refused = finished("Undo", from);
  EXPECT_EQ(refused.value("status", ""), "Failed");
  EXPECT_NE(refused.value("error", "").find("undo the later change first: #" + removal), std::string::npos) << refused;

  // Undoing the removal brings the folder back byte for byte.
  from = app().mark();
  ok("QueueUndo", BJson::array({removal}));
  ASSERT_EQ(finished("Undo", from).value("status", ""), "Completed");
  EXPECT_EQ(readFile(addons / "HistMe" / "HistMe.txt"), installedManifest);
  EXPECT_TRUE(ok("GetHistory")[1].value("undone", false));

  // The version the undo replaced... is the same: nothing earlier is kept but 1.0.
  BJson kept = ok("GetAddonVersions", BJson::array({"301"}));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].value("version", ""), "1.0");
  from = app().mark();
  ok("QueueRollback", BJson::array({"HistMe", "7.7"}));
  EXPECT_EQ(finished("Rollback", from).value("status", ""), "Failed");

  ok("SetAddonPinned", BJson::array({"301", true}));
  EXPECT_TRUE(BJson::parse(readFile(addons / "HistMe" / "velkor.json")).value("pinned", false));
  EXPECT_EQ(err("SetAddonPinned", BJson::array({"999", true})), "addon with id 999 not found");
  // Relinking is recorded too: undoing it brings every metadata file back.
  const std::string metadata = readFile(addons / "HistMe" / "velkor.json");
  ok("RelinkAllAddons");
  ASSERT_FALSE(std::filesystem::exists(addons / "HistMe" / "velkor.json"));
  BJson relink = ok("GetHistory")[0];
  EXPECT_EQ(relink.value("operation", ""), "relink");
  from = app().mark();
  ok("QueueUndo", BJson::array({relink.value("id", "")}));
  ASSERT_EQ(finished("Undo", from).value("status", ""), "Completed");
  EXPECT_EQ(readFile(addons / "HistMe" / "velkor.json"), metadata);

  BJson usage = ok("GetHistoryUsage");
  EXPECT_EQ(usage.value("max_entries", 0), 100);
  EXPECT_GT(usage.value("entries", 0), 2);
}

}  // namespace
}  // namespace velkor::testing
