// The backend when start-up could not open the store (every method answers,
// none crashes), and many methods called at once, as the shells do.
#include <thread>

#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// ---- degraded start ----

class DegradedStart : public BridgeSuite {
 protected:
  static void SetUpTestSuite() {
    // The settings folder cannot be made (a file has its name): the store cannot be opened.
    start([](BridgeWorld& w) {
      // Whatever already has this name is removed first, because a regular file cannot be written
      // where a directory stands.
      std::filesystem::remove_all(w.home.configDir() / "Velkor");
      writeFile(w.home.configDir() / "Velkor", "in the way");
    });
  }
};

// Goes through a table of methods and expects the same error text from each, then checks the
// methods that work without a store and that the blocking file is still there.
TEST_F(DegradedStart, MethodsNeedingTheStoreSaySo) {
  // The arguments are well formed on purpose. A malformed one could be refused by the argument
  // check, and the reply would then say nothing about the store.
  const BJson cfg = BJson::object();
  const BJson provider = {{"id", "esoui"}, {"name", "ESOUI"}};
  const BJson ids = BJson::array({"1"});
  const std::string backupName = "b.zip";
  const std::string profileID = "8f5d6c1e-0b7a-4c3d-9e2f-1a2b3c4d5e6f";
  // A real file with an empty JSON list, so the import methods get a readable path.
  // PreviewImportAddons, which needs no store, reads it below and must return an empty list.
  auto file = world().logs.path() / "x.json";
  writeFile(file, "[]");
  // The second half of each pair is the complete argument list. A method that takes one list
  // therefore gets it nested: {ids} becomes [["1"]].
  const std::vector<std::pair<std::string, BJson>> calls = {
      {"GetSettings", BJson::array()},
      {"SaveSettings", BJson::array({cfg})},
      {"SetActiveContext", BJson::array({"Live"})},
      {"GetProviders", BJson::array()},
      {"SearchAddons", BJson::array({"x", provider})},
      {"GetCategories", BJson::array({provider})},
      {"BrowseAddons", BJson::array({"", provider})},
      {"GetChangeLog", BJson::array({"1"})},
      {"GetAddonDetails", BJson::array({"1"})},
      {"ListInstalledAddons", BJson::array()},
      {"SetAddonEnabled", BJson::array({"X", true})},
      {"IgnoreUpdate", BJson::array({"1", true})},
      {"RelinkAllAddons", BJson::array()},
      {"LinkUnmanagedAddon", BJson::array({"X", "1"})},
      {"LinkUnmanagedWithConflict", BJson::array({"X", "T", BJson::array()})},
      {"ResolveConflict", BJson::array({"X", "1"})},
      {"SearchDependency", BJson::array({"LibX"})},
      {"GetDependencyGraph", BJson::array()},
      {"FollowAuthor", BJson::array({"esoui", "A"})},
      {"UnfollowAuthor", BJson::array({"esoui", "A"})},
      {"GetFollowedAuthors", BJson::array()},
      {"GetAuthorAddons", BJson::array({"esoui", "A"})},
      {"LinkAuthors", BJson::array({"A", BJson::array()})},
      {"AnalyzeLoadImpact", BJson::array()},
      {"GetErrorLogs", BJson::array()},
      {"GetHookCollisions", BJson::array()},
      {"OpenLocalFolder", BJson::array({"X"})},
      {"ListProfiles", BJson::array()},
      {"GetBackups", BJson::array()},
      {"AuthenticateGDrive", BJson::array()},
      {"OpenBackupFolder", BJson::array()},
      {"GetInstalledShareLinks", BJson::array()},
      {"PreviewSharedAddons", BJson::array({ids})},
      {"ExportAddons", BJson::array({"json", file.string()})},
      {"QueueImportAddons", BJson::array({file.string()})},
      {"QueueImportSelected", BJson::array({ids})},
      {"ImportMinionConfig", BJson::array({file.string()})},
      {"QueueDownload", BJson::array({"1"})},
      {"UpdateAllAddons", BJson::array({ids})},
      {"QueueReinstall", BJson::array({"1", false})},
      {"QueueRemove", BJson::array({ids, false})},
      {"QueueUpdateCheck", BJson::array({false})},
      {"QueueUpdateMetadata", BJson::array()},
      {"QueueAutoLink", BJson::array()},
      {"QueueAnalyzeUnmanaged", BJson::array()},
      {"QueueResolveDependencies", BJson::array({ids})},
      {"QueueSaveProfile", BJson::array({"P"})},
      {"QueueApplyProfile", BJson::array({profileID})},
      {"QueueDeleteProfile", BJson::array({profileID})},
      {"QueueCreateBackup", BJson::array({"b"})},
      {"QueueRestoreBackup", BJson::array({backupName})},
      {"QueueDeleteBackup", BJson::array({backupName})},
      {"CancelTask", BJson::array({"Download-1"})},
  };
  // The method name goes into the failure message, because the expected text is the same for every
  // entry.
  for (const auto& [method, args] : calls) {
    EXPECT_EQ(err(method, args), "store not initialized") << method;
  }
  // What needs no store still works.
  EXPECT_EQ(ok("GetActiveContext"), "");
  EXPECT_TRUE(ok("GetVersion").is_string());
  // Share links are built and parsed from the ID alone, so they do not depend on the store.
  EXPECT_EQ(ok("GetAddonShareLinks", BJson::array({"7"})).value("uri", ""), "velkor://install/7");
  EXPECT_EQ(ok("ParseShareLink", BJson::array({"velkor://install/7"})).value("addon_id", ""), "7");
  EXPECT_TRUE(ok("GetAvailableDrives").is_array());
  EXPECT_EQ(ok("PreviewImportAddons", BJson::array({file.string()})), BJson::array());
  // The file must come through all these calls unchanged: no method may clear it away to make room
  // for the settings folder.
  EXPECT_EQ(readFile(world().home.configDir() / "Velkor"), "in the way");
}

// ---- concurrent calls ----

class ConcurrentCalls : public BridgeSuite {
 protected:
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      // Six addons, matching the six threads and six rounds below, so the downloads are spread
      // over all of them.
      for (int i = 601; i <= 606; ++i) {
        w.esoui.addAddon({.id = std::to_string(i), .name = "Busy " + std::to_string(i), .author = "B",
                          .version = "1.0"});
      }
    });
  }
};

// Several page threads at once, while tasks run and the manager is rebuilt:
// every call answers, and (under ThreadSanitizer) no race is reported.
TEST_F(ConcurrentCalls, ManyMethodsAtOnce) {
  // Two contexts, each with a folder of its own, give the thread that switches between them
  // something to find on both sides.
  auto first = freshContext("One");
  auto second = freshContext("Two");
  addFolder(first, "HandOne");
  addFolder(second, "HandTwo");
  // Taken once before the threads start. They share this record and only read it, so it needs no
  // lock.
  const BJson settings = ok("GetSettings");
  const BJson provider = {{"id", "esoui"}, {"name", "ESOUI"}};

  // These locals are declared before the threads so that they are destroyed after them. If the
  // test leaves early, the vector of threads goes first and joins them while the data they refer
  // to still exists.
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs. Everything else is captured by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // The download ID rotates with thread and round: thread 4 in round 3 gives 7 % 6 = 1, so
        // it asks for 602. In any one round the six threads ask for six different addons, but
        // threads drift apart, so two may still want the same one at once.
        std::vector<std::pair<std::string, BJson>> calls = {
            {"ListInstalledAddons", BJson::array()},
            {"GetSettings", BJson::array()},
            {"SearchAddons", BJson::array({"busy", provider})},
            {"PreviewSharedAddons", BJson::array({BJson::array({"601", "602", "603"})})},
            {"GetBackups", BJson::array()},
            {"ListProfiles", BJson::array()},
            {"QueueDownload", BJson::array({std::to_string(601 + (t + round) % 6)})},
            {"GetDependencyGraph", BJson::array()},
        };
        // Each extra call belongs to one thread, so it competes with the common calls of the
        // others. This one selects One in rounds 0, 2 and 4 and Two in the rest.
        if (t == 0) calls.push_back({"SetActiveContext", BJson::array({round % 2 == 0 ? "One" : "Two"})});
        if (t == 1) calls.push_back({"SaveSettings", BJson::array({settings})});
        // The flag is true in rounds 0 and 3, so both kinds of update check get queued.
        if (t == 2) calls.push_back({"QueueUpdateCheck", BJson::array({round % 3 == 0})});
        if (t == 3) calls.push_back({"QueueAnalyzeUnmanaged", BJson::array()});
        for (const auto& [method, args] : calls) {
          Reply r = app().call(method, args);
          // An error with a message counts as an answer, since calls that compete may be turned
          // down. Only a status other than 200 or a refusal without any text is a failure.
          if (r.status != 200 || (!r.ok && r.error.empty())) {
            ++failures;
            ADD_FAILURE() << method << ": " << r;
          }
        }
      }
    });
  }
  // Destroying a jthread joins it, so after this line all calls have returned and the counter is
  // final.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  // Queued tasks outlast the calls that started them, so the queue is given a generous time to
  // drain before the last call shows that the backend still answers.
  EXPECT_TRUE(app().waitQueueIdle(180s));
  EXPECT_TRUE(ok("GetVersion").is_string());
}

}  // namespace
}  // namespace velkor::testing
