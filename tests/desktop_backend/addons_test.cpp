// Installing, removing, reinstalling, enabling, ignoring and linking addons
// through the bridge, and the folder names a page may not use.
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// Runs the bridge's addon calls against a fake ESOUI site and checks the task records, the events
// and the files on disk. The fake and the running app are shared by the whole suite, so a test
// starts with freshContext for an AddOns folder of its own, compares request counts by difference
// and sets archive delays back to zero. The usual order is mark, call, then wait from that mark,
// which keeps events of earlier steps out of the result.
class Addons : public BridgeSuite {
 protected:
  // The catalogue is filled once for the suite. A test that counts requests, such as those for
  // 205, 206 and 207, uses an addon no other test downloads, so an archive fetched elsewhere
  // cannot change its numbers.
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.addAddon({.id = "201", .name = "Install Me", .author = "A", .version = "1.0", .dirs = {"InstallMe"}});
      w.esoui.addAddon({.id = "202", .name = "Reinstall Me", .author = "A", .version = "1.0", .dirs = {"ReinstallMe"}});
      w.esoui.addAddon({.id = "203", .name = "Link Target", .author = "A", .version = "2.5", .dirs = {"LinkTarget"}});
      // Two folders under one ID: removing 204 must take both, which a single-folder addon could
      // not show.
      w.esoui.addAddon({.id = "204", .name = "Remove Me", .author = "A", .version = "1.0",
                       .dirs = {"RemoveMe", "RemoveMeLib"}});
      w.esoui.addAddon({.id = "205", .name = "Slow One", .author = "A", .version = "1.0", .dirs = {"SlowOne"}});
      w.esoui.addAddon({.id = "206", .name = "Twice Clicked", .author = "A", .version = "1.0", .dirs = {"Twice"}});
      w.esoui.addAddon({.id = "207", .name = "Read Deps", .author = "A", .version = "1.0", .dirs = {"ReadDeps"}});
    });
  }

  // Queues a download and waits for its task to end; the finished record.
  static BJson download(const std::string& text) {
    // The mark comes before the call. Taken after it, a quick task could end before the mark and
    // the wait would miss it.
    size_t from = app().mark();
    ok("QueueDownload", BJson::array({text}));
    return app().waitTaskFinished("Download", from);
  }

  static BJson metadataFile(const std::filesystem::path& folder) {
    // The last argument turns parse exceptions off, so broken text gives a discarded value instead
    // of throwing inside the helper.
    return BJson::parse(readFile(folder / "velkor.json"), nullptr, false);
  }

  // Returns the position of the first match at or after `from`, or events.size() when there is
  // none. Callers compare with the size first, because a missing event would otherwise look like a
  // very late one.
  static size_t indexOf(const std::vector<BridgeEvent>& events, const std::string& name, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].name == name) return i;
    }
    return events.size();
  }
};

TEST_F(Addons, InstallRunsAsADownloadTaskWithItsEvents) {
  auto addons = freshContext("Install");
  size_t from = app().mark();
  ok("QueueDownload", BJson::array({"https://www.esoui.com/downloads/info201-InstallMe.html"}));
  BJson task = app().waitTaskFinished("Download", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  EXPECT_EQ(task.value("target_id", ""), "201");
  // The task is queued under "Download ID: 201" and renamed once the addon's title is known, so
  // the finished record shows the title while the first event still shows the ID.
  EXPECT_EQ(task.value("name", ""), "Downloading: Install Me");
  EXPECT_EQ(task.value("progress", ""), "Done");
  // The log is searched as one dumped text, so the check does not depend on how an entry is built,
  // only on the wording.
  std::string logs = task["logs"].dump();
  for (const char* line : {"Task queued", "Task started execution", "Starting download...",
                           "Task renamed to: Downloading: Install Me", "Task completed successfully"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line << " missing in " << logs;
  }

  // queue-update (queued) ... addon-state-changed ... queue-task-finished
  auto events = app().events(from);
  // Positions in the recorded list stand for time: the page must see the task queued, then the
  // addon's new state, then the end of the task.
  size_t queued = indexOf(events, "queue-update");
  size_t changed = indexOf(events, "addon-state-changed");
  size_t finished = indexOf(events, "queue-task-finished");
  ASSERT_LT(queued, events.size()) << app().describeEvents(from);
  ASSERT_LT(changed, events.size()) << app().describeEvents(from);
  EXPECT_LT(queued, changed);
  EXPECT_LT(changed, finished);
  // A queue-update carries the list of tasks, and the new one is its last entry. Tasks of earlier
  // tests may stand before it.
  EXPECT_EQ(events[queued].data.back().value("status", ""), "Queued");
  EXPECT_EQ(events[queued].data.back().value("name", ""), "Download ID: 201");
  EXPECT_EQ(events[changed].data["metadata"].value("id", ""), "201");

  EXPECT_TRUE(std::filesystem::exists(addons / "InstallMe" / "InstallMe.txt"));
  EXPECT_EQ(metadataFile(addons / "InstallMe").value("id", ""), "201");
  ASSERT_TRUE(installedByID("201"));
}

// Cancelling a download while its archive is being fetched stops the
// transfer: the task ends "Cancelled" and nothing is installed, then or later.
TEST_F(Addons, CancelStopsARunningDownloadAndInstallsNothing) {
  auto addons = freshContext("Cancel");
  // The delay must outlast finding the task and cancelling it, or the download would simply
  // complete. slowFactor adapts the times to slow builds.
  const auto delay = slowFactor(1500ms);
  esoui().setDelay(FakeEsoui::Endpoint::Archive, delay);
  // The fake's counter runs on over the suite, so only a rise above this value shows that this
  // test's request has arrived.
  const int archivesBefore = esoui().requests(FakeEsoui::Endpoint::Archive);
  size_t from = app().mark();
  ok("QueueDownload", BJson::array({"205"}));
  // The transfer has begun: the fake holds the archive request.
  auto deadline = std::chrono::steady_clock::now() + slowFactor(20s);
  while (esoui().requests(FakeEsoui::Endpoint::Archive) == archivesBefore &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(esoui().requests(FakeEsoui::Endpoint::Archive), archivesBefore);
  std::string id;
  // CancelTask wants the task's own ID, not the addon's, and QueueDownload's answer is not used
  // for it. The ID is read from the latest task list once the task for 205 is shown as Running.
  // Both loops share one deadline.
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& t : app().lastTaskList()) {
      if (t.value("target_id", "") == "205" && t.value("status", "") == "Running") id = t.value("id", "");
    }
    if (id.empty()) std::this_thread::sleep_for(10ms);
  }
  // A failing ASSERT leaves the test at once, so the delay is cleared first. Left in place it
  // would slow the archive requests of the tests that follow.
  if (id.empty()) esoui().setDelay(FakeEsoui::Endpoint::Archive, 0ms);
  ASSERT_FALSE(id.empty()) << app().describeEvents(from);
  const auto cancelledAt = std::chrono::steady_clock::now();
  ok("CancelTask", BJson::array({id}));
  BJson task = app().waitTaskFinished("Download", from);
  EXPECT_EQ(task.value("status", ""), "Cancelled") << task;
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, delay) << "the task waited for the transfer to end";
  // Also after the fake would have answered: nothing lands in the AddOns folder.
  std::this_thread::sleep_for(delay + 500ms);
  esoui().setDelay(FakeEsoui::Endpoint::Archive, 0ms);
  EXPECT_FALSE(std::filesystem::exists(addons / "SlowOne"));
  EXPECT_FALSE(installedByID("205"));
  EXPECT_EQ(task["logs"].dump().find("Successfully installed"), std::string::npos) << task;
  // A changed state would make the page believe the addon had been installed, so no such event may
  // follow the cancelled download.
  for (const auto& e : app().events(from)) EXPECT_NE(e.name, "addon-state-changed") << e.data.dump();
}

// Double-clicking Install: the second request joins the first task, and
// the archive is downloaded once. The archive read for the dependencies
// before an install is the one installed.
TEST_F(Addons, RepeatedRequestsJoinAndEveryInstallDownloadsOnce) {
  auto addons = freshContext("Once");
  // The delay keeps the first task busy while the second request arrives. Without it the first
  // could already be finished, and there would be nothing to join.
  esoui().setDelay(FakeEsoui::Endpoint::Archive, slowFactor(200ms));
  int archives = esoui().requests(FakeEsoui::Endpoint::Archive);
  size_t from = app().mark();
  ok("QueueDownload", BJson::array({"206"}));
  // The same addon in another spelling, a link instead of the bare ID: requests are joined by the
  // ID they resolve to, not by their text.
  ok("QueueDownload", BJson::array({"https://www.esoui.com/downloads/info206-Twice.html"}));
  BJson task = app().waitTaskFinished("Download", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  esoui().setDelay(FakeEsoui::Endpoint::Archive, 0ms);
  // Waiting for an idle queue gives a wrongly added second task the time to run, so that it would
  // count in both checks below.
  ASSERT_TRUE(app().waitQueueIdle());
  int tasksFor206 = 0;
  for (const auto& t : app().lastTaskList()) tasksFor206 += t.value("target_id", "") == "206" ? 1 : 0;
  EXPECT_EQ(tasksFor206, 1);
  EXPECT_EQ(esoui().requests(FakeEsoui::Endpoint::Archive) - archives, 1);
  EXPECT_TRUE(std::filesystem::exists(addons / "Twice" / "Twice.txt"));

  // Details first (the catalogue declares no dependencies, so the archive is
  // read), then the install: one download in all.
  archives = esoui().requests(FakeEsoui::Endpoint::Archive);
  ok("GetAddonDetails", BJson::array({"207"}));
  EXPECT_EQ(esoui().requests(FakeEsoui::Endpoint::Archive) - archives, 1);
  from = app().mark();
  ok("QueueDownload", BJson::array({"207"}));
  task = app().waitTaskFinished("Download", from);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  // Still counted from before GetAddonDetails. A total of 1 therefore means that the install
  // fetched nothing itself and used the archive already read.
  EXPECT_EQ(esoui().requests(FakeEsoui::Endpoint::Archive) - archives, 1);
  EXPECT_TRUE(std::filesystem::exists(addons / "ReadDeps" / "ReadDeps.txt"));
}

// Direct install: what may be typed, and whether the addon is installed.
TEST_F(Addons, DirectInstallCheck) {
  auto addons = freshContext("Direct");
  BJson fresh = ok("CheckDirectInstall", BJson::array({"https://www.esoui.com/downloads/info201-InstallMe.html"}));
  // The whole object is compared, which fixes the set of keys too: an addon that is not installed
  // has empty strings, not missing fields.
  EXPECT_EQ(fresh, (BJson{{"id", "201"}, {"installed", false}, {"installed_name", ""}, {"installed_version", ""}}));
  download("201");
  // Blanks around a typed ID are accepted.
  BJson again = ok("CheckDirectInstall", BJson::array({" 201 "}));
  EXPECT_EQ(again.value("id", ""), "201");
  EXPECT_EQ(again.value("installed", false), true);
  EXPECT_EQ(again.value("installed_name", ""), "Install Me");
  EXPECT_EQ(again.value("installed_version", ""), "1.0");
  // Digits alone do not make a text acceptable: the first three all contain 201, but come from
  // another host, lack the rest of the link or use the program's own link scheme.
  for (const char* bad : {"https://evil.example/downloads/info201", "info201", "velkor://install/201", "abc"}) {
    EXPECT_EQ(err("CheckDirectInstall", BJson::array({bad})), "invalid addon URL or ID") << bad;
  }
}

TEST_F(Addons, QueueDownloadRefusesTextsWithoutAnID) {
  freshContext("Refuse");
  // The count is taken once earlier tasks have settled, so a task still on its way from another
  // test is not blamed on the refused calls.
  const size_t before = settledTaskCount(), from = app().mark();
  for (const std::string bad : {"", "hello world", "https://example.com/nothing", "../../etc"}) {
    EXPECT_EQ(err("QueueDownload", BJson::array({bad})), "invalid addon URL or ID") << bad;
  }
  // A wrong JSON type is refused with a message naming the method and the argument, before the
  // text is looked at as an ID.
  EXPECT_EQ(err("QueueDownload", BJson::array({42})), "QueueDownload: argument 1 must be a string");
  expectNoTaskAdded(from, before);
}

TEST_F(Addons, RemoveAndReinstall) {
  auto addons = freshContext("Remove");
  ASSERT_EQ(download("204").value("status", ""), "Completed");
  ASSERT_TRUE(std::filesystem::exists(addons / "RemoveMe"));
  // Each folder of the archive gets its own metadata file, not just the first.
  ASSERT_TRUE(std::filesystem::exists(addons / "RemoveMeLib" / "velkor.json"));

  // An ID that is not installed is tried too (and logged); the task completes.
  size_t from = app().mark();
  ok("QueueRemove", BJson::array({BJson::array({"204", "999"}), false}));
  BJson removal = app().waitTaskFinished("Remove", from);
  EXPECT_EQ(removal.value("status", ""), "Completed") << removal;
  // The name keeps the first of the two steps: 999 has no installed addon behind it, so its step
  // is logged but does not rename the task.
  EXPECT_EQ(removal.value("name", ""), "[1/2] Removing: Remove Me");
  EXPECT_NE(removal["logs"].dump().find("Removing addon ID: 999..."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(addons / "RemoveMe"));
  EXPECT_FALSE(std::filesystem::exists(addons / "RemoveMeLib"));  // every folder of the archive
  // The event's name alone would also match an install, so the status is checked as well.
  auto gone = app().waitFor(
      [](const BridgeEvent& e) { return e.name == "addon-state-changed" && e.data.value("status", "") == "Uninstalled"; },
      from);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->data["metadata"].value("id", ""), "204");

  // Reinstalling an addon that is not there installs it.
  from = app().mark();
  ok("QueueReinstall", BJson::array({"202", false}));
  BJson reinstall = app().waitTaskFinished("Reinstall", from);
  EXPECT_EQ(reinstall.value("status", ""), "Completed") << reinstall;
  EXPECT_EQ(reinstall.value("target_id", ""), "202");
  EXPECT_EQ(reinstall.value("name", ""), "Reinstalling: Reinstall Me");
  std::string logs = reinstall["logs"].dump();
  // Both steps are logged in this order although there was no old version to remove in this fresh
  // folder.
  EXPECT_LT(logs.find("Removing old version..."), logs.find("Installing new version..."));
  EXPECT_TRUE(std::filesystem::exists(addons / "ReinstallMe" / "velkor.json"));

  // And an installed one is replaced.
  std::filesystem::remove(addons / "ReinstallMe" / "ReinstallMe.txt");
  from = app().mark();
  ok("QueueReinstall", BJson::array({"202", true}));
  EXPECT_EQ(app().waitTaskFinished("Reinstall", from).value("status", ""), "Completed");
  // The file was deleted just above while its folder stayed, so its return proves that the archive
  // was unpacked again.
  EXPECT_TRUE(std::filesystem::exists(addons / "ReinstallMe" / "ReinstallMe.txt"));

  EXPECT_EQ(err("QueueReinstall", BJson::array({"no id here", false})), "invalid addon URL or ID");
  EXPECT_EQ(err("QueueReinstall", BJson::array({"202", "yes"})), "QueueReinstall: argument 2 must be a boolean");
  // A single ID still has to come in a list; a bare string is not taken as a list of one.
  EXPECT_EQ(err("QueueRemove", BJson::array({"202", false})), "QueueRemove: argument 1 must be a list of strings");
}

TEST_F(Addons, EnableIgnoreAndRelink) {
  auto addons = freshContext("Flags");
  ASSERT_EQ(download("201").value("status", ""), "Completed");

  size_t from = app().mark();
  ok("SetAddonEnabled", BJson::array({"InstallMe", false}));
  auto notice = app().waitFor("queue-task-finished", from);
  ASSERT_TRUE(notice);
  // This notice belongs to no task: its data is present but null, where a real task's end carries
  // the task's record. The page has to cope with both.
  EXPECT_TRUE(notice->hasData && notice->data.is_null());
  EXPECT_FALSE(installedByID("201")->value("is_enabled", true));
  ok("SetAddonEnabled", BJson::array({"InstallMe", true}));
  EXPECT_TRUE(installedByID("201")->value("is_enabled", false));

  ok("IgnoreUpdate", BJson::array({"201", true}));
  EXPECT_TRUE(metadataFile(addons / "InstallMe").value("ignored", false));
  // The flag must show in the list given to the page as well as in the file on disk.
  EXPECT_TRUE((*installedByID("201"))["metadata"].value("ignored", false));
  std::string before = readFile(addons / "InstallMe" / "velkor.json");
  EXPECT_EQ(err("IgnoreUpdate", BJson::array({"999", true})), "addon with id 999 not found");
  // Only the bare ID is known here. The prefixed form is refused although 201 is installed, and
  // the file must stay byte for byte the same.
  EXPECT_EQ(err("IgnoreUpdate", BJson::array({"esoui:201", false})), "addon with id esoui:201 not found");
  EXPECT_EQ(readFile(addons / "InstallMe" / "velkor.json"), before);
  ok("IgnoreUpdate", BJson::array({"201", false}));
  // The default is false, so this holds whether the key is written as false or left out.
  EXPECT_FALSE(metadataFile(addons / "InstallMe").value("ignored", false));

  // Relinking forgets every link: the addons are listed as unmanaged.
  addFolder(addons, "HandMade");
  // The link is the velkor.json file: relinking deletes it and leaves the addon's own files in
  // place.
  ok("RelinkAllAddons");
  EXPECT_FALSE(std::filesystem::exists(addons / "InstallMe" / "velkor.json"));
  EXPECT_TRUE(std::filesystem::exists(addons / "InstallMe" / "InstallMe.txt"));
  for (const auto& a : installed()) EXPECT_EQ(a.value("status", ""), "Unmanaged") << a;
}

// The switch per character: the states of each character section, and a
// switch of one character or of all. The old two-argument call still works.
TEST_F(Addons, EnableSwitchPerCharacter) {
  auto addons = freshContext("Characters");
  addFolder(addons, "LibHistoire");
  const auto settings = addons.parent_path() / "AddOnSettings.txt";
  // #Default says 0 while both characters say 1, so a reader that took the state from the wrong
  // section would be noticed.
  writeFile(settings,
            "#Version 101044\n#Default\nLibHistoire 0\n#NA Megaserver-Ab'c\nLibHistoire 1\n#EU Megaserver-D e\n"
            "LibHistoire 1\n");
  BJson states = ok("GetCharacterSettings");
  // The characters are listed in the order of their sections in the file, and #Default is not one
  // of them.
  EXPECT_EQ(states["characters"], BJson::array({"NA Megaserver-Ab'c", "EU Megaserver-D e"})) << states;
  EXPECT_EQ(states["enabled"]["LibHistoire"], BJson({{"EU Megaserver-D e", true}, {"NA Megaserver-Ab'c", true}}));

  // The third argument names a character section. Only that one changes: EU goes from 1 to 0 and
  // NA stays at 1.
  ok("SetAddonEnabled", BJson::array({"LibHistoire", false, "EU Megaserver-D e"}));
  states = ok("GetCharacterSettings");
  EXPECT_EQ(states["enabled"]["LibHistoire"], BJson({{"EU Megaserver-D e", false}, {"NA Megaserver-Ab'c", true}}));
  const std::string unknown = err("SetAddonEnabled", BJson::array({"LibHistoire", true, "EU Megaserver-Nobody"}));
  EXPECT_TRUE(unknown.starts_with("failed to modify AddOnSettings.txt: ")) << unknown;
  EXPECT_NE(unknown.find("has no section for character \"EU Megaserver-Nobody\""), std::string::npos) << unknown;
  // Without a character every section is set, #Default included: it goes from 0 to 1 and EU
  // returns from 0 to 1. Comparing the whole file also shows that the version line and the order
  // of sections survive.
  ok("SetAddonEnabled", BJson::array({"LibHistoire", true}));
  EXPECT_EQ(readFile(settings),
            "#Version 101044\n#Default\nLibHistoire 1\n#NA Megaserver-Ab'c\nLibHistoire 1\n#EU Megaserver-D e\n"
            "LibHistoire 1\n");
  EXPECT_EQ(err("SetAddonEnabled", BJson::array({"LibHistoire", true, 3})), "SetAddonEnabled: argument 3 must be a string");

  // Without character sections: nothing to choose.
  writeFile(settings, "#Default\nLibHistoire 0\n");
  states = ok("GetCharacterSettings");
  // A file with only #Default gives two empty containers, not null, and the default's own state is
  // not reported.
  EXPECT_EQ(states, BJson({{"characters", BJson::array()}, {"enabled", BJson::object()}}));
}

// Addons inside addon folders: listed after their folder and switched by
// their folder name; relinking, share links and exports leave them alone,
// load impact measures them.
TEST_F(Addons, NestedAddonsThroughTheBridge) {
  auto addons = freshContext("Nested");
  ASSERT_EQ(download("201").value("status", ""), "Completed");
  writeFile(addons / "InstallMe/Modules/InstallMeJunk/InstallMeJunk.txt", "## Title: Junk\n## AddOnVersion: 3\n");
  // A metadata file someone copied into the nested folder is not the program's.
  writeFile(addons / "InstallMe/Modules/InstallMeJunk/velkor.json", "{\"id\": \"777\"}");

  BJson list = installed();
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[1].value("parent", ""), "InstallMe");
  EXPECT_EQ(list[1].value("status", ""), "Nested");
  // The copied file says 777, yet the ID must be empty. The fallback "x" tells an empty ID from a
  // missing key.
  EXPECT_EQ(list[1]["metadata"].value("id", "x"), "");
  EXPECT_EQ(list[1].value("addon_version", 0), 3);

  ok("SetAddonEnabled", BJson::array({"InstallMeJunk", false}));
  // The nested folder is written under its own name without a path, and its parent gets no line.
  EXPECT_EQ(readFile(addons.parent_path() / "AddOnSettings.txt"), "#Version 1\n#Default\nInstallMeJunk 0\n");
  EXPECT_FALSE(installed()[1].value("is_enabled", true));

  BJson links = ok("GetInstalledShareLinks");
  EXPECT_EQ(links.value("count", 0), 1) << links;
  // The nested addon is not counted as skipped either: it has no link of its own to share, and its
  // parent already covers it.
  EXPECT_EQ(links.value("skipped_count", 0), 0) << links;

  auto exported = world().logs.path() / "files" / "nested.json";
  std::filesystem::create_directories(exported.parent_path());
  ok("ExportAddons", BJson::array({"json", exported.string()}));
  BJson file = BJson::parse(readFile(exported));
  ASSERT_EQ(file.size(), 1u) << file;
  EXPECT_EQ(file[0]["metadata"].value("id", ""), "201");

  BJson impact = ok("AnalyzeLoadImpact");
  EXPECT_TRUE(impact.contains("InstallMe")) << impact;
  EXPECT_TRUE(impact.contains("InstallMeJunk")) << impact;

  ok("RelinkAllAddons");
  EXPECT_FALSE(std::filesystem::exists(addons / "InstallMe" / "velkor.json"));
  // Relinking removes only metadata files of top-level folders; the copied one inside is left
  // untouched.
  EXPECT_TRUE(std::filesystem::exists(addons / "InstallMe/Modules/InstallMeJunk/velkor.json"));

  // Not removable on its own; it goes with its folder.
  EXPECT_EQ(err("QueueRemove", BJson::array({"InstallMeJunk", false})), "QueueRemove: argument 1 must be a list of strings");
  size_t from = app().mark();
  // In a list the nested name is accepted and the task runs to its end, but the folder must still
  // be there.
  ok("QueueRemove", BJson::array({BJson::array({"InstallMeJunk"}), false}));
  app().waitTaskFinished("Remove", from);
  EXPECT_TRUE(std::filesystem::exists(addons / "InstallMe/Modules/InstallMeJunk/InstallMeJunk.txt"));
  from = app().mark();
  // Relinking took away the ID 201, so the addon is now removed by its folder name. The list being
  // empty afterwards shows that the nested addon went too.
  ok("QueueRemove", BJson::array({BJson::array({"InstallMe"}), false}));
  app().waitTaskFinished("Remove", from);
  EXPECT_EQ(installed(), BJson::array());
}

TEST_F(Addons, LinkingUnmanagedFolders) {
  auto addons = freshContext("Linking");
  addFolder(addons, "LinkTarget");
  addFolder(addons, "Puzzle");

  size_t from = app().mark();
  ok("LinkUnmanagedAddon", BJson::array({"LinkTarget", "203"}));
  EXPECT_EQ(metadataFile(addons / "LinkTarget").value("id", ""), "203");
  auto changed = app().waitFor("addon-state-changed", from);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->data["metadata"].value("id", ""), "203");

  from = app().mark();
  ok("ResolveConflict", BJson::array({"LinkTarget", "https://www.esoui.com/downloads/info203-LinkTarget.html"}));
  auto reload = app().waitFor("update-check-finished", from);
  ASSERT_TRUE(reload);
  // This event carries no data at all, which differs from the null sent with queue-task-finished
  // after a switch.
  EXPECT_FALSE(reload->hasData);

  // One UID is a string and the other a number, and the second record has no version. Both must be
  // accepted, and the number 204 is stored as the text "204".
  BJson candidates = BJson::array({{{"UID", "203"}, {"UIName", "Link Target"}, {"UIVersion", "2.5"}},
                                   {{"UID", 204}, {"UIName", "Remove Me"}, {"UIDate", "1700000000000"}}});
  ok("LinkUnmanagedWithConflict", BJson::array({"Puzzle", "Puzzle", candidates}));
  BJson meta = metadataFile(addons / "Puzzle");
  // Several candidates are not decided here: the folder is marked as in conflict and the
  // candidates are kept in its metadata for a later choice.
  EXPECT_TRUE(meta.value("has_conflict", false)) << meta;
  ASSERT_EQ(meta["conflicts"].size(), 2u) << meta;
  EXPECT_EQ(meta["conflicts"][1].value("id", ""), "204");
  EXPECT_EQ(err("LinkUnmanagedWithConflict", BJson::array({"Puzzle", "P", "x"})),
            "LinkUnmanagedWithConflict: argument 3 must be a list of ESOUI addon records");
  EXPECT_EQ(err("LinkUnmanagedAddon", BJson::array({"Puzzle", "not an id"})), "invalid addon URL or ID");
}

// Folder names from the page name one folder inside the AddOns folder and
// nothing else: each method refuses them before touching or opening anything.
TEST_F(Addons, HostileFolderNamesTouchNothing) {
  auto addons = freshContext("Hostile");
  auto outside = home() / "games" / "somewhere";
  std::filesystem::create_directories(outside);
  writeFile(outside / "keep.txt", "mine");
  addFolder(addons, "Real");
  // "Sneaky" is a plain name without dots or slashes, so only a look at where the link leads can
  // refuse it.
  std::filesystem::create_symlink(outside, addons / "Sneaky");

  size_t from = app().mark();
  for (const std::string bad : {"../../somewhere", "../../games/somewhere", "..", ".", "", "Real/../../../somewhere",
                                "Real/..", "/tmp", "Sneaky", "Missing"}) {
    // The refused name is repeated in the message as it came, and the four methods give the same
    // text.
    const std::string expected = "addon folder not found: " + bad;
    EXPECT_EQ(err("OpenLocalFolder", BJson::array({bad})), expected);
    EXPECT_EQ(err("LinkUnmanagedAddon", BJson::array({bad, "203"})), expected);
    EXPECT_EQ(err("ResolveConflict", BJson::array({bad, "203"})), expected);
    EXPECT_EQ(err("LinkUnmanagedWithConflict", BJson::array({bad, "T", BJson::array()})), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(outside / "velkor.json"));
  // Counting the entries also catches a file written under some other name: keep.txt must be the
  // only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(readFile(outside / "keep.txt"), "mine");
  EXPECT_FALSE(std::filesystem::exists(addons / "Real" / "velkor.json"));
  // A plain name opens its folder; none of the refused ones was opened.
  ok("OpenLocalFolder", BJson::array({"Real"}));
  EXPECT_TRUE(waitOpened((addons / "Real").string())) << world().openedText();
  // Checked after the wait for "Real", which was requested last, so an earlier opening of the
  // outside folder would have had its chance to be recorded.
  EXPECT_EQ(world().openedText().find("somewhere"), std::string::npos) << world().openedText();
  // A ResolveConflict that works sends this event, so its absence shows that none of the refused
  // calls got that far.
  for (const auto& e : app().events(from)) EXPECT_NE(e.name, "update-check-finished");
}

TEST_F(Addons, DiagnosticsOfTheCompanionAddons) {
  auto addons = freshContext("Diagnostics");
  writeFile(addons / "Heavy" / "Heavy.txt", "## Title: Heavy\n## Version: 1\nHeavy.lua\n");
  writeFile(addons / "Heavy" / "Heavy.lua", std::string(4096, '-'));
  BJson impact = ok("AnalyzeLoadImpact");
  ASSERT_TRUE(impact.is_object()) << impact;
  ASSERT_TRUE(impact.contains("Heavy")) << impact;
  // The manifest names Heavy.lua, and that one file is what is counted.
  EXPECT_EQ(impact["Heavy"].value("lua_file_count", 0), 1) << impact;
  // Without the companions' SavedVariables files the error names the file.
  EXPECT_NE(err("GetErrorLogs").find("!VelkorReporter.lua"), std::string::npos);
  EXPECT_NE(err("GetHookCollisions").find("!VelkorInspector.lua"), std::string::npos);
}

}  // namespace
}  // namespace velkor::testing
