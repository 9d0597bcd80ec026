// Queued operations through the bridge: the update check, the metadata
// refresh, auto-linking, the analysis of unmanaged folders, dependency
// resolution and cancelling tasks.
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// The catalogue versions are chosen against those that the tests install: 301 and 302 are newer,
// 303 is equal, and 304 is far newer but gets ignored. The remaining entries serve linking and
// dependency resolution through their titles and folders.
class Tasks : public BridgeSuite {
 protected:
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.addAddon({.id = "301", .name = "Up One", .author = "A", .version = "2.0"});
      w.esoui.addAddon({.id = "302", .name = "Up Two", .author = "A", .version = "3.1"});
      w.esoui.addAddon({.id = "303", .name = "Same Old", .author = "A", .version = "1.0"});
      w.esoui.addAddon({.id = "304", .name = "Ignored One", .author = "A", .version = "9.0"});
      w.esoui.addAddon({.id = "305", .name = "Auto Linker", .author = "A", .version = "1.0", .dirs = {"AutoLinker"}});
      w.esoui.addAddon({.id = "306", .name = "LibResolvable", .author = "A", .version = "1.0",
                        .dirs = {"LibResolvable"}});
      w.esoui.addAddon({.id = "307", .name = "LibOther", .author = "A", .version = "1.0", .dirs = {"LibOther"}});
    });
  }

  // A managed folder as the store writes it: a manifest and velkor.json.
  static void managed(const std::filesystem::path& addons, const std::string& folder, const std::string& id,
                      const std::string& name, const std::string& version, bool ignored = false) {
    addFolder(addons, folder);
    BJson meta = {{"id", id}, {"name", name}, {"version", version}};
    // The key is written only when set, so an ordinary addon has no ignored entry at all.
    if (ignored) meta["ignored"] = true;
    writeFile(addons / folder / "velkor.json", meta.dump());
  }

  // The time stamp has ten characters and a space follows, hence 11. Removing it matters for the
  // checks below, which take a line that starts with "[" for a progress line. A line shorter than
  // 11 characters would make substr throw.
  static std::vector<std::string> logsOf(const BJson& task) {
    std::vector<std::string> out;
    for (const auto& l : task["logs"]) out.push_back(l.get<std::string>().substr(11));  // without "[HH:MM:SS] "
    return out;
  }
};

// Of the eight folders only five are checked. UpOne and UpTwo have updates, SameOld has none, and
// the two Gone addons are in no catalogue, so their checks fail. Those failures must neither stop
// the others nor turn the task into a failed one.
TEST_F(Tasks, UpdateCheckFindsUpdatesAmongFailingChecks) {
  auto addons = freshContext("Updates");
  managed(addons, "UpOne", "301", "Up One", "1.0");
  managed(addons, "UpTwo", "302", "Up Two", "3.0");
  managed(addons, "SameOld", "303", "Same Old", "1.0");
  managed(addons, "GoneA", "velkor:gone-a", "Gone A", "1.0.0");
  managed(addons, "GoneB", "velkor:gone-b", "Gone B", "1.0.0");
  // An ignored addon hides every addon with its ID.
  managed(addons, "IgnoredOne", "304", "Ignored One", "1.0", true);
  // The twin carries no ignored flag of its own. It is left out only because it shares ID 304 with
  // an addon that does.
  managed(addons, "IgnoredTwin", "304", "Ignored Twin", "1.0");
  addFolder(addons, "HandMade");

  size_t from = app().mark();
  ok("QueueUpdateCheck", BJson::array({false}));
  BJson task = app().waitTaskFinished("UpdateCheck", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  EXPECT_EQ(task.value("name", ""), "Checking for Updates");

  std::vector<std::string> found;
  for (const auto& e : app().events(from)) {
    if (e.name == "update-found") found.push_back(e.data.value("id", ""));
  }
  // Both lists are sorted before they are compared, since the test does not depend on the order in
  // which checks finish.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"301", "302"}));
  // Each update is announced singly and then once more in this combined list, so the two must hold
  // the same IDs.
  auto ready = app().waitFor("updates-ready", from);
  ASSERT_TRUE(ready);
  std::vector<std::string> readyIDs;
  for (const auto& m : ready->data) readyIDs.push_back(m.value("id", ""));
  std::sort(readyIDs.begin(), readyIDs.end());
  EXPECT_EQ(readyIDs, found);
  auto events = app().events(from);
  // Gives the index of the first event with that name, or the number of events if there is none.
  // An absent updates-ready would therefore get the highest value and fail the order check.
  auto pos = [&](const std::string& name) {
    return std::find_if(events.begin(), events.end(), [&](const BridgeEvent& e) { return e.name == name; }) -
           events.begin();
  };
  EXPECT_LT(pos("updates-ready"), pos("update-check-finished"));

  std::vector<std::string> logs = logsOf(task);
  int errors = 0, updates = 0, checked = 0;
  for (const auto& l : logs) {
    // What remains are progress lines such as "[3/5] Checked ...". The total of 5 confirms that
    // the ignored and unmanaged folders were not counted.
    if (!l.starts_with("[")) continue;
    ++checked;
    EXPECT_TRUE(l.find("/5] Checked ") != std::string::npos) << l;
    if (l.find(" (Error: ") != std::string::npos) {
      ++errors;
      EXPECT_TRUE(l.find("Checked Gone A (Error: ") != std::string::npos ||
                  l.find("Checked Gone B (Error: ") != std::string::npos) << l;
    }
    if (l.ends_with(" (Update available!)")) ++updates;
  }
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(logs.front(), "Task queued");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Starting update check..."), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Finished. Found 2 updates."), logs.end());
  std::string last = ok("GetSettings").value("last_update_check", "");
  // Checks only the shape of the time stamp: a ten-character date fills indexes 0 to 9, so the T
  // has index 10. The length is tested first, which keeps that index within range.
  EXPECT_EQ(last.size() >= 20 && last[10] == 'T', true) << last;
}

// With only an unmanaged and an ignored folder there is nothing to check. The task still completes
// and sends both closing events, so a page waiting for them is not left hanging.
TEST_F(Tasks, UpdateCheckWithoutCandidates) {
  auto addons = freshContext("NoCandidates");
  addFolder(addons, "OnlyUnmanaged");
  managed(addons, "IgnoredOnly", "304", "Ignored One", "1.0", true);
  size_t from = app().mark();
  ok("QueueUpdateCheck", BJson::array({true}));
  BJson task = app().waitTaskFinished("UpdateCheck", from);
  EXPECT_EQ(task.value("status", ""), "Completed");
  auto ready = app().waitFor("updates-ready", from);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->data, BJson::array());
  EXPECT_TRUE(app().waitFor("update-check-finished", from));
  std::vector<std::string> logs = logsOf(task);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Finished. Found 0 updates."), logs.end());
  // No progress line may appear, since no addon was looked up.
  for (const auto& l : logs) EXPECT_FALSE(l.starts_with("[")) << l;
}

// The stored name differs from the catalogue's Up One, so the refresh meets a record that is out
// of date.
TEST_F(Tasks, MetadataRefresh) {
  auto addons = freshContext("Metadata");
  managed(addons, "UpOne", "301", "Old Name", "1.0");
  size_t from = app().mark();
  ok("QueueUpdateMetadata");
  BJson task = app().waitTaskFinished("UpdateMetadata", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  EXPECT_EQ(task.value("name", ""), "Updating Addons Metadata");
}

// The title in the manifest equals the catalogue name of 305, which is the condition for a link
// without asking the user.
TEST_F(Tasks, AutoLinkLinksExactTitles) {
  auto addons = freshContext("AutoLink");
  writeFile(addons / "AutoLinker" / "AutoLinker.txt", "## Title: Auto Linker\n## Version: 1.0\n");
  size_t from = app().mark();
  ok("QueueAutoLink");
  BJson task = app().waitTaskFinished("AutoLink", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  EXPECT_EQ(task.value("progress", ""), "Done");
  std::vector<std::string> logs = logsOf(task);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Successfully linked 1 addons"), logs.end()) << task;
  // The test wrote only the manifest, so a velkor.json with ID 305 must come from the task.
  EXPECT_EQ(BJson::parse(readFile(addons / "AutoLinker" / "velkor.json")).value("id", ""), "305");

  freshContext("AutoLinkNothing");
  // A new mark is needed, or the wait would find the finished record of the first AutoLink task
  // again.
  from = app().mark();
  ok("QueueAutoLink");
  logs = logsOf(app().waitTaskFinished("AutoLink", from));
  EXPECT_NE(std::find(logs.begin(), logs.end(), "No matching addons found"), logs.end());
}

// One folder has a title close to Up One and the other resembles nothing in the catalogue, so the
// analysis meets both a near match and a folder without one.
TEST_F(Tasks, AnalysisReportsEveryUnmanagedFolder) {
  auto addons = freshContext("Analysis");
  writeFile(addons / "UpOneish" / "UpOneish.txt", "## Title: Up One Classic\n## Author: A\n## Version: 0.1\n");
  writeFile(addons / "Zzyzx" / "Zzyzx.txt", "## Title: Qwxz Plonk\n## Version: 0.1\n");
  size_t from = app().mark();
  ok("QueueAnalyzeUnmanaged");
  BJson task = app().waitTaskFinished("AnalyzeUnmanaged", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  auto done = app().waitFor("analyze-unmanaged-complete", from);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->data.is_array()) << done->data;
  std::vector<std::string> logs = logsOf(task);
  // Compared by position: two lines, the first written at queueing, come before this one.
  EXPECT_EQ(logs[2], "Starting analysis...") << task;
  // The number in the log is compared with the length of the announced list, so the two cannot
  // drift apart.
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Found " + std::to_string(done->data.size()) + " unmanaged addons needing resolution"),
            logs.end())
      << task;
  for (const auto& t : done->data) {
    EXPECT_TRUE(t.contains("folderName")) << t;
    // Dependency resolution sends the same event for names it could not resolve and marks them
    // with this key. Entries from the analysis must not have it, as it is what tells the two
    // apart.
    EXPECT_FALSE(t.contains("isMissingDependency")) << t;
  }

  // No unmanaged folder: still announced, with an empty list.
  freshContext("AnalysisEmpty");
  from = app().mark();
  ok("QueueAnalyzeUnmanaged");
  app().waitTaskFinished("AnalyzeUnmanaged", from);
  auto empty = app().waitFor("analyze-unmanaged-complete", from);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data, BJson::array());
}

// One name is in the catalogue and the other is not. The first leads to a download of its own and
// the second is announced to the page, while the task itself still completes.
TEST_F(Tasks, DependencyResolutionQueuesDownloadsAndReportsTheRest) {
  auto addons = freshContext("Deps");
  size_t from = app().mark();
  ok("QueueResolveDependencies", BJson::array({BJson::array({"LibResolvable", "LibNobodyWroteThis"})}));
  BJson task = app().waitTaskFinished("ResolveDependencies", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  std::vector<std::string> logs = logsOf(task);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[1/2] Resolving LibResolvable..."), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[2/2] Resolving LibNobodyWroteThis..."), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Finished. Queued 1 downloads (1 unresolved)."), logs.end());

  auto open = app().waitFor("analyze-unmanaged-complete", from);
  ASSERT_TRUE(open);
  // An unresolved name fills both the folder and the title. The other texts are empty, matches is
  // null rather than an empty list, and isMissingDependency is set. The whole array is compared,
  // so LibResolvable must not appear in it.
  BJson expected = BJson::array({{{"folderName", "LibNobodyWroteThis"},
                                  {"title", "LibNobodyWroteThis"},
                                  {"author", ""},
                                  {"version", ""},
                                  {"description", ""},
                                  {"matches", nullptr},
                                  {"isMissingDependency", true}}});
  EXPECT_EQ(open->data, expected);
  // The download is a separate task and may finish before or after this point. The mark from
  // before the resolution covers both cases.
  BJson dl = app().waitTaskFinished("Download", from);
  EXPECT_EQ(dl.value("target_id", ""), "306");
  EXPECT_EQ(dl.value("status", ""), "Completed");
  EXPECT_TRUE(std::filesystem::exists(addons / "LibResolvable"));

  // Every name resolves: no announcement.
  freshContext("DepsAll");
  from = app().mark();
  ok("QueueResolveDependencies", BJson::array({BJson::array({"LibResolvable", "LibOther"})}));
  logs = logsOf(app().waitTaskFinished("ResolveDependencies", from));
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Finished. Queued 2 downloads (0 unresolved)."), logs.end());
  // The absence of an event can only be judged once nothing is running any more, so the queue has
  // to be idle before the list is read.
  ASSERT_TRUE(app().waitQueueIdle());
  for (const auto& e : app().events(from)) EXPECT_NE(e.name, "analyze-unmanaged-complete");
}

// Covers three refusals: an ID that no task has, a task that has already ended, and an argument
// that is not a string.
TEST_F(Tasks, CancellingTasks) {
  freshContext("Cancel");
  EXPECT_EQ(err("CancelTask", BJson::array({"Download-99999"})), "task not found");
  size_t from = app().mark();
  ok("QueueUpdateMetadata");
  // The finished record supplies a real ID, so the next refusal is about the state of the task and
  // not about an unknown ID.
  BJson done = app().waitTaskFinished("UpdateMetadata", from);
  EXPECT_EQ(err("CancelTask", BJson::array({done.value("id", "")})), "task is already finished");
  EXPECT_EQ(err("CancelTask", BJson::array({7})), "CancelTask: argument 1 must be a string");
}

}  // namespace
}  // namespace velkor::testing
