// Addon lists in and out through the bridge: exports of the installed list
// and of the wizard's entries, previews and imports of list files (one
// download per addon, more than the queue's intake from inside one task),
// and the Minion import.
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// Fixture for all tests here. The catalogue is filled once per suite and shared, while each test
// calls freshContext with a name of its own before it installs or imports anything. Files that the
// tests write or export go through out().
class ImportExport : public BridgeSuite {
 protected:
  // Runs once, before the first test. The names are chosen for the searches below: "Unique Helper"
  // is close to one entry only, while "Twin Addon" is equally close to 404 and 405 and so cannot
  // be decided. 401 has two folders so that a test can have just one of them present.
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.addAddon({.id = "401", .name = "Minion Alpha", .author = "M", .version = "1.0",
                        .dirs = {"MinionA", "MinionB"}});
      w.esoui.addAddon({.id = "402", .name = "Minion Charlie", .author = "M", .version = "1.0", .dirs = {"MinionC"}});
      w.esoui.addAddon({.id = "403", .name = "Unique Helpers", .author = "M", .version = "1.0", .dirs = {"Unique"}});
      w.esoui.addAddon({.id = "404", .name = "Twin Addon Left", .author = "M", .version = "1.0", .dirs = {"TwinL"}});
      w.esoui.addAddon({.id = "405", .name = "Twin Addon Right", .author = "M", .version = "1.0", .dirs = {"TwinR"}});
      w.esoui.addAddon({.id = "406", .name = "Export Me", .author = "E", .version = "4.2", .dirs = {"ExportMe"}});
    });
  }

  // Only builds the path and creates nothing. out("") is the folder itself, which the export tests
  // create before they write to it.
  std::filesystem::path out(const std::string& name) { return world().logs.path() / "files" / name; }

  static BJson installManaged(const std::string& id) {
    // The mark is taken before the call is queued; taken afterwards, a download that finishes
    // quickly could lie before it and the wait would miss it.
    size_t from = app().mark();
    ok("QueueDownload", BJson::array({id}));
    return app().waitTaskFinished("Download", from);
  }
};

TEST_F(ImportExport, ExportsTheInstalledList) {
  auto addons = freshContext("Export");
  ASSERT_EQ(installManaged("406").value("status", ""), "Completed");
  // A folder that did not come from a download, so the list below must hold both kinds: Export Me
  // and Handmade, hence the size of 2.
  addFolder(addons, "Handmade");
  std::filesystem::create_directories(out(""));

  auto json = out("list.json");
  EXPECT_EQ(ok("ExportAddons", BJson::array({"json", json.string()})), json.string());
  BJson list = BJson::parse(readFile(json));
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list, installed());

  auto csv = out("list.csv");
  EXPECT_EQ(ok("ExportAddons", BJson::array({"csv", csv.string()})), csv.string());
  std::string text = readFile(csv);
  EXPECT_TRUE(text.starts_with("Name,Author,Version,Status,Installed Path,ESOUI ID,Dependencies,Ignored\n")) << text;
  // Stops after the version: the row must begin with these three columns in the header's order,
  // and the rest of it is left open.
  EXPECT_NE(text.find("Export Me,E,4.2,"), std::string::npos) << text;

  // A new export replaces a longer old one completely.
  writeFile(json, std::string(100000, 'x'));
  // The JSON is far shorter than 100000 characters, so if the old file were overwritten without
  // being cut, x characters would follow the list and the parse below would fail.
  ok("ExportAddons", BJson::array({"json", json.string()}));
  EXPECT_EQ(BJson::parse(readFile(json)), list);
}

TEST_F(ImportExport, ExportErrorsAndCancelledDialogs) {
  freshContext("ExportErrors");
  std::filesystem::create_directories(out("errors"));
  auto target = out("errors") / "list.xml";
  EXPECT_EQ(err("ExportAddons", BJson::array({"xml", target.string()})), "unsupported export format: xml");
  // Format names are case-sensitive: "json" is accepted elsewhere, "JSON" is refused. The refusal
  // comes even with an empty entry list.
  EXPECT_EQ(err("ExportWizardTasks", BJson::array({BJson::array(), "JSON", target.string()})),
            "unsupported export format: JSON");
  // Cancelled: an empty path, nothing written.
  EXPECT_EQ(ok("ExportAddons", BJson::array({"json", ""})), "");
  EXPECT_EQ(ok("ExportWizardTasks", BJson::array({BJson::array(), "csv", ""})), "");
  // A target that cannot be replaced: the error, the target untouched, no
  // temporary file left behind.
  auto folder = out("errors") / "taken.json";
  // A folder with a file in it stands where the export should go, so no file can take its place.
  std::filesystem::create_directories(folder);
  writeFile(folder / "inside.txt", "keep");
  EXPECT_TRUE(err("ExportAddons", BJson::array({"json", folder.string()})).starts_with("failed to write export file: "));
  EXPECT_EQ(readFile(folder / "inside.txt"), "keep");
  std::vector<std::string> names;
  // Lists everything the calls above left in the folder. The single entry shows both that the
  // failed export cleaned up and that the refused formats never created list.xml.
  for (const auto& e : std::filesystem::directory_iterator(out("errors"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"taken.json"});
  // Arguments are counted from 1 in the message, so the 5 at index 1 is argument 2.
  EXPECT_EQ(err("ExportAddons", BJson::array({"json", 5})), "ExportAddons: argument 2 must be a string");
}

TEST_F(ImportExport, ExportsTheWizardList) {
  freshContext("Wizard");
  std::filesystem::create_directories(out(""));
  // One entry of each kind the wizard export tells apart: a missing dependency with null matches,
  // and an unmanaged folder that has a candidate match, 402.
  BJson tasks = BJson::array(
      {{{"folderName", "LibMissing"}, {"title", "LibMissing"}, {"author", ""}, {"version", ""},
        {"description", ""}, {"matches", nullptr}, {"isMissingDependency", true}},
       {{"folderName", "OddFolder"}, {"title", "Odd Addon"}, {"author", "Odd"}, {"version", "0.9"},
        {"description", "strange"},
        {"matches", BJson::array({{{"addon", {{"UID", "402"}, {"UIName", "Minion Charlie"}}}, {"ratio", 0.7}}})}}});
  auto path = out("wizard.json");
  EXPECT_EQ(ok("ExportWizardTasks", BJson::array({tasks, "json", path.string()})), path.string());
  std::string text = readFile(path);
  // In the input 402 occurs only inside matches, so a search of the raw text is enough to show
  // that the candidate was dropped.
  EXPECT_EQ(text.find("402"), std::string::npos) << "matches were exported: " << text;
  BJson records = BJson::parse(text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["status"], "MissingDependency");
  EXPECT_EQ(records[0]["installed_path"], "LibMissing");
  EXPECT_EQ(records[1]["status"], "Unmanaged");
  EXPECT_EQ(records[1]["metadata"]["name"], "Odd Addon");
  EXPECT_EQ(records[1]["metadata"]["author"], "Odd");
  EXPECT_EQ(records[1]["metadata"]["version"], "0.9");
  EXPECT_EQ(records[1]["metadata"]["description"], "strange");
  // The ID stays empty even for the entry with a match: a candidate is not a link.
  for (const auto& r : records) EXPECT_EQ(r["metadata"]["id"], "") << r;

  auto csv = out("wizard.csv");
  ok("ExportWizardTasks", BJson::array({tasks, "csv", csv.string()}));
  // By the header's order the folder name fills Installed Path, and the two commas after it
  // enclose an empty ESOUI ID.
  EXPECT_NE(readFile(csv).find("Odd Addon,Odd,0.9,Unmanaged,OddFolder,,"), std::string::npos) << readFile(csv);
  EXPECT_EQ(err("ExportWizardTasks", BJson::array({"nope", "json", csv.string()})),
            "ExportWizardTasks: argument 1 must be a list of wizard entries");
}

TEST_F(ImportExport, PreviewReadsAFileAndInstallsNothing) {
  auto addons = freshContext("Preview");
  auto file = out("preview.json");
  BJson records = BJson::array({{{"metadata", {{"id", "401"}, {"name", "Minion Alpha"}}}, {"status", "installed"}},
                                {{"metadata", {{"id", ""}, {"name", "Something"}}}, {"status", "Unmanaged"}}});
  writeFile(file, records.dump());
  BJson got = ok("PreviewImportAddons", BJson::array({file.string()}));
  ASSERT_EQ(got.size(), 2u) << got;
  EXPECT_EQ(got[0]["metadata"]["id"], "401");
  EXPECT_EQ(got[1]["status"], "Unmanaged");
  // 401 exists in the catalogue and could be downloaded, so an empty addon folder shows that the
  // preview stops at reading.
  EXPECT_TRUE(std::filesystem::is_empty(addons));
  EXPECT_TRUE(ok("PreviewImportAddons", BJson::array({""})).is_null());  // cancelled

  // notes.txt really exists, so its refusal is due to the extension. missing.csv is never written
  // but has an accepted extension, so it gets as far as the read.
  writeFile(out("notes.txt"), "x");
  writeFile(out("broken.json"), "[{");
  struct Case {
    std::string path, error;
  };
  for (const Case& c : std::vector<Case>{
           {out("notes.txt").string(), "unsupported import format: .txt"},
           {out("missing.csv").string(), "failed to read import file: "},
           {out("broken.json").string(), "failed to parse import file: "},
       }) {
    EXPECT_TRUE(err("PreviewImportAddons", BJson::array({c.path})).starts_with(c.error)) << c.path;
  }
}

// An import queues its downloads from inside a task on the dispatcher: more
// than the queue's intake of 100 must all run, and nothing may hang.
TEST_F(ImportExport, ImportFromFileQueuesMoreDownloadsThanTheIntakeHolds) {
  auto addons = freshContext("BigImport");
  // The count matters below: 4 records here plus 118 unknown IDs make 122. Two of the four are
  // skipped, which leaves 120 downloads.
  BJson records = BJson::array();
  records.push_back({{"metadata", {{"id", "402"}, {"name", "Minion Charlie"}}}});
  // No ID, one similar catalogue name: found by search.
  records.push_back({{"metadata", {{"id", ""}, {"name", "Unique Helper"}}}});
  // No ID and two similar names: skipped.
  records.push_back({{"metadata", {{"id", ""}, {"name", "Twin Addon"}}}});
  // Nothing usable: skipped.
  records.push_back({{"metadata", {{"id", ""}, {"name", ""}}}});
  // Unknown IDs: queued, and their downloads fail.
  for (int i = 0; i < 118; ++i) records.push_back({{"metadata", {{"id", std::to_string(90000 + i)}}}});
  auto file = out("big.json");
  writeFile(file, records.dump());

  size_t from = app().mark();
  ok("QueueImportAddons", BJson::array({file.string()}));
  // The import task ends once the downloads are queued, not once they have run; those are awaited
  // separately with waitQueueIdle.
  BJson task = app().waitTaskFinished("ImportAddons", from, 120s);
  EXPECT_EQ(task.value("status", ""), "Completed") << task;
  EXPECT_EQ(task.value("name", ""), "Importing Addons");
  auto scan = app().waitFor("unmanaged_scan_complete", from);
  ASSERT_TRUE(scan);
  // The event carries the number of queued downloads, 122 - 2 = 120, whereas the log line below
  // counts against all 122 records, skipped ones included.
  EXPECT_EQ(scan->data, 120);
  EXPECT_NE(task["logs"].dump().find("[2/122] Importing Unique Helper..."), std::string::npos);

  ASSERT_TRUE(app().waitQueueIdle(180s)) << "downloads did not finish";
  std::map<std::string, std::string> downloads;  // target -> status
  // Keeps only downloads, since the import task is in the same list. A target that is absent reads
  // as an empty string below and fails its comparison.
  for (const auto& t : app().lastTaskList()) {
    if (t.value("type", "") == "Download") downloads[t.value("target_id", "")] = t.value("status", "");
  }
  // Failed downloads must report their end too: 2 completed and 118 failed give 120 events.
  int finishedEvents = 0;
  for (const auto& e : app().events(from)) {
    if (e.name == "queue-task-finished" && e.data.is_object() && e.data.value("type", "") == "Download") ++finishedEvents;
  }
  EXPECT_EQ(finishedEvents, 120);
  EXPECT_EQ(downloads["402"], "Completed");
  EXPECT_EQ(downloads["403"], "Completed");
  // Neither twin may be picked for the ambiguous name.
  EXPECT_EQ(downloads.count("404") + downloads.count("405"), 0u);
  // The last generated ID, 90000 + 117, so the end of the list was reached and not just the part
  // that fits the intake.
  EXPECT_EQ(downloads["90117"], "Failed");
  EXPECT_TRUE(std::filesystem::exists(addons / "MinionC"));
  EXPECT_TRUE(std::filesystem::exists(addons / "Unique"));
}

TEST_F(ImportExport, ImportSelectedQueuesOneDownloadEach) {
  auto addons = freshContext("Selected");
  size_t from = app().mark();
  ok("QueueImportSelected", BJson::array({BJson::array()}));  // nothing to do
  // Three kinds of entry: a plain ID, an info page link whose ID is 403, and text that is neither.
  // The last is queued like the others and does not make the import task fail.
  ok("QueueImportSelected", BJson::array({BJson::array({"402", "https://www.esoui.com/downloads/info403.html", "junk"})}));
  BJson task = app().waitTaskFinished("ImportAddons", from);
  EXPECT_EQ(task.value("status", ""), "Completed");
  EXPECT_NE(task["logs"].dump().find("[3/3] Queuing junk..."), std::string::npos) << task;
  ASSERT_TRUE(app().waitQueueIdle());
  EXPECT_TRUE(std::filesystem::exists(addons / "MinionC"));
  EXPECT_TRUE(std::filesystem::exists(addons / "Unique"));
}

TEST_F(ImportExport, MinionImportLinksInstallsAndReportsEveryFailure) {
  auto addons = freshContext("Minion");
  addFolder(addons, "MinionA");  // MinionB of the same addon is not installed
  addFolder(addons, "MinionC");
  auto xml = out("minion.xml");
  // Four elements count, which gives the "/4]" in the logs: 401, 402 twice, and 77777. Tag and
  // attribute names match in any case, and the repeated 402 is counted again. The uid abc and the
  // element named other are passed over without an error.
  writeFile(xml,
            "<?xml version=\"1.0\"?>\n<minion><addons>\n"
            "  <addon name=\"Minion Alpha\" uid=\"401\" version=\"1\"/>\n"
            "  <ADDON Uid=\"402\"/>\n"
            "  <addon uid=\"402\"/>\n"
            "  <addon uid=\"77777\"></addon>\n"
            "  <addon uid=\"abc\"/> <other uid=\"5\"/>\n"
            "</addons></minion>\n");
  size_t from = app().mark();
  ok("ImportMinionConfig", BJson::array({xml.string()}));
  BJson task = app().waitTaskFinished("MinionImport", from);
  EXPECT_EQ(task.value("name", ""), "Importing from Minion");
  // One failed addon is enough to make the whole task Failed, though the others are still linked,
  // as the velkor.json checks below show.
  EXPECT_EQ(task.value("status", ""), "Failed") << task;
  std::string e = task.value("error", "");
  ASSERT_TRUE(e.starts_with("imported with errors:\n")) << e;
  std::vector<std::string> lines;
  std::stringstream ss(e.substr(std::string("imported with errors:\n").size()));
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // The order in which the addons finish is not relied on, so the lines are sorted; the log
  // patterns below leave out the position for the same reason.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u) << e;
  EXPECT_EQ(lines[0], "ID 401: addon folder not found: MinionB");
  EXPECT_TRUE(lines[1].starts_with("ID 77777: ")) << lines[1];

  std::string logs = task["logs"].dump();
  // The log line marks progress, not success: 77777 gets one although it is also among the errors.
  for (const char* want : {"/4] Imported Minion Alpha", "/4] Imported Minion Charlie", "/4] Imported 77777",
                           "[4/4] Imported "}) {
    EXPECT_NE(logs.find(want), std::string::npos) << want << " in " << logs;
  }
  // MinionA is linked to 401 even though its sibling folder MinionB is reported as not found.
  EXPECT_EQ(BJson::parse(readFile(addons / "MinionA" / "velkor.json")).value("id", ""), "401");
  EXPECT_EQ(BJson::parse(readFile(addons / "MinionC" / "velkor.json")).value("id", ""), "402");
  // The import links folders that are present; it does not download the absent one.
  EXPECT_FALSE(std::filesystem::exists(addons / "MinionB"));
  EXPECT_TRUE(app().waitFor("update-check-finished", from));
}

TEST_F(ImportExport, MinionFilesWithoutAddons) {
  freshContext("MinionEmpty");
  auto xml = out("empty-minion.xml");
  // Near misses only: a uid that is not all digits, a tag that merely begins with addon, and a
  // numeric uid on another element.
  writeFile(xml, "<minion><addons><addon uid=\"x1\"/><addonx/><other uid=\"12\"/></addons></minion>");
  const size_t before = settledTaskCount(), from = app().mark();
  EXPECT_EQ(err("ImportMinionConfig", BJson::array({xml.string()})), "no addons found in minion.xml");
  EXPECT_FALSE(err("ImportMinionConfig", BJson::array({out("absent.xml").string()})).empty());
  ok("ImportMinionConfig", BJson::array({""}));  // cancelled
  // Covers all three calls: no addons, an absent file and a cancelled dialog are each settled in
  // the call itself, without a task.
  expectNoTaskAdded(from, before);
}

}  // namespace
}  // namespace velkor::testing
