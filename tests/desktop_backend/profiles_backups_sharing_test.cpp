// Profiles, SavedVariables backups and share links through the bridge, with
// the hostile names and IDs a page could send.
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// The program and its fake site are started once for the whole suite, so settings that one test
// changes are still there for the next. Each test therefore opens a context under its own name,
// and tests that change the backup settings switch them back at the end.
class ProfilesBackupsSharing : public BridgeSuite {
 protected:
  // Addons 501 and 502 carry a folder, so they can be installed. The eight from 511 to 518 have
  // none and serve only as details lookups, enough of them to go past the limit of five in
  // PreviewOfSharedAddons.
  static void SetUpTestSuite() {
    start([](BridgeWorld& w) {
      w.esoui.addAddon({.id = "501", .name = "Shared One", .author = "S", .version = "1.0", .dirs = {"SharedOne"}});
      w.esoui.addAddon({.id = "502", .name = "Shared Two", .author = "S", .version = "1.0", .dirs = {"SharedTwo"}});
      for (int i = 511; i <= 518; ++i) {
        w.esoui.addAddon({.id = std::to_string(i), .name = "Slow " + std::to_string(i), .author = "S",
                          .version = "1.0"});
      }
    });
  }

  // Pass the same name that the test gave to freshContext. AddOnSettings.txt and the
  // SavedVariables folder lie side by side in the folder returned.
  static std::filesystem::path game(const std::string& context) { return home() / "games" / context; }

  // Runs a queued method and waits for its task; the finished record.
  static BJson runTask(const std::string& method, const std::string& type, BJson args) {
    // The mark comes before the call: a task may finish before the wait begins, and an earlier
    // task of the same type must not be taken for this one.
    size_t from = app().mark();
    // Only the queueing has to succeed here. How the task ended is left to the caller, because
    // some tests expect a status of Failed.
    ok(method, std::move(args));
    return app().waitTaskFinished(type, from);
  }
};

TEST_F(ProfilesBackupsSharing, ProfileSaveApplyDelete) {
  freshContext("Profiles");
  // The profile is a copy of this file's text. The test saves it, overwrites it, and then expects
  // the apply to bring back exactly these bytes.
  auto settings = game("Profiles") / "AddOnSettings.txt";
  writeFile(settings, "#Version 1\n#AddOnsEnabled\nMyAddon 1\n");

  BJson saved = runTask("QueueSaveProfile", "SaveProfile", BJson::array({"Raid night"}));
  EXPECT_EQ(saved.value("status", ""), "Completed") << saved;
  EXPECT_EQ(saved.value("name", ""), "Saving Profile: Raid night");
  BJson profiles = ok("ListProfiles");
  ASSERT_EQ(profiles.size(), 1u) << profiles;
  EXPECT_EQ(profiles[0]["name"], "Raid night");
  // Applying and deleting take the id from the list, not the name typed by the user.
  const std::string id = profiles[0]["id"];
  // A second profile of the same name, letter case ignored, is refused before
  // anything is queued; so is a blank name.
  size_t tasks = settledTaskCount();
  // The message shows the stored spelling, Raid night, and not the capitals that were sent.
  EXPECT_EQ(err("QueueSaveProfile", BJson::array({"RAID NIGHT"})), "a profile named Raid night already exists");
  EXPECT_EQ(err("QueueSaveProfile", BJson::array({"  "})), "profile name must not be empty");
  // An equal count shows that both refusals came straight from the call and left no failed task
  // behind.
  EXPECT_EQ(settledTaskCount(), tasks);
  EXPECT_EQ(ok("ListProfiles").size(), 1u);

  writeFile(settings, "#Version 1\nchanged\n");
  BJson applied = runTask("QueueApplyProfile", "ApplyProfile", BJson::array({id}));
  EXPECT_EQ(applied.value("status", ""), "Completed") << applied;
  EXPECT_EQ(applied.value("name", ""), "Applying Profile");
  EXPECT_EQ(readFile(settings), "#Version 1\n#AddOnsEnabled\nMyAddon 1\n");

  BJson deleted = runTask("QueueDeleteProfile", "DeleteProfile", BJson::array({id}));
  EXPECT_EQ(deleted.value("status", ""), "Completed");
  EXPECT_NE(deleted["logs"].dump().find("Deleting profile..."), std::string::npos);
  // The empty list must arrive as an array; a null would compare unequal.
  EXPECT_EQ(ok("ListProfiles"), BJson::array());
}

TEST_F(ProfilesBackupsSharing, BackupCreateRestoreDelete) {
  freshContext("Backups");
  auto sv = game("Backups") / "SavedVariables";
  // This text is 25 bytes long with its newline, which the preview further down reports as
  // old_size.
  writeFile(sv / "MyAddon.lua", "MyAddon_Data = { x = 1 }\n");

  BJson created = runTask("QueueCreateBackup", "CreateBackup", BJson::array({"before-patch"}));
  EXPECT_EQ(created.value("status", ""), "Completed") << created;
  EXPECT_EQ(created.value("name", ""), "Creating Backup: before-patch");
  BJson backups = ok("GetBackups");
  ASSERT_EQ(backups.size(), 1u) << backups;
  EXPECT_EQ(backups[0]["filename"], "before-patch.zip");

  // One file is damaged and another added, so the restore has to both rewrite and delete. The
  // damaged text is 23 bytes and the stray file 1 byte; these sizes return in the preview of the
  // automatic backup.
  writeFile(sv / "MyAddon.lua", "MyAddon_Data = { broken");
  writeFile(sv / "Stray.lua", "x");
  BJson restored = runTask("QueueRestoreBackup", "RestoreBackup", BJson::array({"before-patch.zip"}));
  EXPECT_EQ(restored.value("status", ""), "Completed") << restored;
  EXPECT_EQ(restored.value("name", ""), "Restoring Backup: before-patch.zip");
  EXPECT_EQ(readFile(sv / "MyAddon.lua"), "MyAddon_Data = { x = 1 }\n");
  // A full restore replaces the folder and does not merge into it: a file that the archive lacks
  // is gone afterwards.
  EXPECT_FALSE(std::filesystem::exists(sv / "Stray.lua"));

  // The restore kept the replaced folder as an automatic backup.
  BJson withSafety = ok("GetBackups");
  // Two entries: the manual before-patch.zip and the copy of the damaged folder taken by the
  // restore. The later, automatic one is expected first.
  ASSERT_EQ(withSafety.size(), 2u) << withSafety;
  EXPECT_EQ(withSafety[0]["automatic"], true) << withSafety;
  const std::string safety = withSafety[0]["filename"];
  EXPECT_EQ(withSafety[1]["automatic"], false);

  // The preview of restoring it, by file and addon; then only one addon back.
  BJson preview = ok("PreviewRestore", BJson::array({safety}));
  // Sizes are seen from the live folder: old_size is the restored file on disk (25), new_size the
  // damaged one in the archive (23). Stray.lua is only in the archive, so it counts as added, and
  // nothing on disk is absent from the archive, so removed is empty.
  EXPECT_EQ(preview["changed"], BJson::array({{{"path", "MyAddon.lua"}, {"addon", "MyAddon"}, {"old_size", 25},
                                               {"new_size", 23}}}))
      << preview;
  EXPECT_EQ(preview["added"], BJson::array({{{"path", "Stray.lua"}, {"addon", "Stray"}, {"size", 1}}}));
  EXPECT_EQ(preview["removed"], BJson::array());
  BJson partial =
      runTask("QueueRestoreBackup", "RestoreBackup", BJson::array({safety, BJson::array({"Stray"})}));
  EXPECT_EQ(partial.value("status", ""), "Completed") << partial;
  EXPECT_EQ(partial.value("name", ""), "Restoring Backup: " + safety + " (Stray)");
  EXPECT_EQ(readFile(sv / "Stray.lua"), "x");
  EXPECT_EQ(readFile(sv / "MyAddon.lua"), "MyAddon_Data = { x = 1 }\n") << "not chosen, not touched";
  // An empty choice is an error and does not mean everything. To restore the whole archive the
  // second argument is left out, as in the first restore above.
  EXPECT_EQ(err("QueueRestoreBackup", BJson::array({safety, BJson::array()})), "no addons chosen to restore");

  BJson deleted = runTask("QueueDeleteBackup", "DeleteBackup", BJson::array({"before-patch.zip"}));
  EXPECT_EQ(deleted.value("status", ""), "Completed");
  for (const auto& b : ok("GetBackups")) EXPECT_EQ(b["automatic"], true) << b;

  // The page's button gives no name: the dated default, and a task name with nothing dangling after a colon.
  BJson dated = runTask("QueueCreateBackup", "CreateBackup", BJson::array({""}));
  EXPECT_EQ(dated.value("status", ""), "Completed") << dated;
  EXPECT_EQ(dated.value("name", ""), "Creating Backup");
  // The automatic backups of the restores above stay beside it.
  BJson listed = ok("GetBackups");
  // The default name holds a date the test can't predict, so the new backup is found as the only
  // one not marked automatic, and its listed file name is used to delete it.
  BJson manual = BJson::array();
  for (const auto& b : listed) {
    if (!b.value("automatic", false)) manual.push_back(b);
  }
  ASSERT_EQ(manual.size(), 1u) << listed;
  EXPECT_EQ(runTask("QueueDeleteBackup", "DeleteBackup", BJson::array({manual[0]["filename"]})).value("status", ""), "Completed");

  // The name is well formed, so the call is accepted and the failure shows up in the task.
  // Malformed names are refused by the call itself, see HostileNamesAndIDsAreRefusedUpFront.
  BJson missing = runTask("QueueRestoreBackup", "RestoreBackup", BJson::array({"never-made.zip"}));
  EXPECT_EQ(missing.value("status", ""), "Failed");
  // A restore that fails must leave the live folder as it was.
  EXPECT_EQ(readFile(sv / "MyAddon.lua"), "MyAddon_Data = { x = 1 }\n");
}

// With automatic backups before changes, applying a profile and an update
// run back up SavedVariables first, and a backup that cannot be made stops
// them.
TEST_F(ProfilesBackupsSharing, BackupsBeforeProfileAppliesAndUpdateRuns) {
  freshContext("Before");
  auto sv = game("Before") / "SavedVariables";
  writeFile(sv / "MyAddon.lua", "MyAddon_Data = { x = 1 }\n");
  auto settingsFile = game("Before") / "AddOnSettings.txt";
  writeFile(settingsFile, "#Version 1\n#AddOnsEnabled\nMyAddon 1\n");
  // SaveSettings is given the whole settings object, so it is read first and only the field under
  // test is changed.
  BJson cfg = ok("GetSettings");
  cfg["auto_backup"] = "before_changes";
  ok("SaveSettings", BJson::array({cfg}));
  // Counts the automatic backups now on the list; an entry without the flag counts as manual.
  auto autos = [] {
    size_t n = 0;
    for (const auto& b : ok("GetBackups")) n += b.value("automatic", false) ? 1 : 0;
    return n;
  };

  ASSERT_EQ(runTask("QueueSaveProfile", "SaveProfile", BJson::array({"Raid"})).value("status", ""), "Completed");
  const std::string id = ok("ListProfiles")[0]["id"];
  writeFile(settingsFile, "#Version 1\nchanged\n");
  BJson applied = runTask("QueueApplyProfile", "ApplyProfile", BJson::array({id}));
  EXPECT_EQ(applied.value("status", ""), "Completed") << applied;
  EXPECT_NE(applied["logs"].dump().find("Automatic backup created: auto-"), std::string::npos) << applied;
  // The log above places this one backup in the apply, so saving the profile left none of its own.
  EXPECT_EQ(autos(), 1u);

  // Unchanged since: no second archive, the update run goes ahead.
  ok("UpdateAllAddons", BJson::array({BJson::array()}));
  // The list of addons is empty, yet the run still goes through the backup step, as the count of 2
  // below shows once a file has changed.
  EXPECT_EQ(autos(), 1u);
  // Only one digit changes and the length stays at 25 bytes, so comparing file sizes alone would
  // not notice it.
  writeFile(sv / "MyAddon.lua", "MyAddon_Data = { x = 2 }\n");
  ok("UpdateAllAddons", BJson::array({BJson::array()}));
  EXPECT_EQ(autos(), 2u);

  // The backup folder cannot be made (its path is a file): the backup
  // fails, nothing is applied or updated.
  const auto blocked = home() / "blocked-backups";
  // A directory can't be created where a regular file already stands, which makes the backup fail
  // without touching any permissions.
  writeFile(blocked, "a file");
  cfg = ok("GetSettings");
  cfg["backup_path"] = blocked.string();
  ok("SaveSettings", BJson::array({cfg}));
  // This text differs from both the saved profile and the earlier edit, so finding it unchanged
  // proves that the apply never wrote the file.
  writeFile(settingsFile, "#Version 1\nchanged again\n");
  BJson refused = runTask("QueueApplyProfile", "ApplyProfile", BJson::array({id}));
  EXPECT_EQ(refused.value("status", ""), "Failed") << refused;
  EXPECT_EQ(readFile(settingsFile), "#Version 1\nchanged again\n");
  // The update run reports the failed backup as an error of the call, whereas the profile apply
  // above reports it as a failed task.
  EXPECT_TRUE(err("UpdateAllAddons", BJson::array({BJson::array({"501"})})).starts_with("no addon was updated: "));
  // No download may have been queued for the requested addon either.
  EXPECT_EQ(app().lastTaskList().dump().find("Download ID: 501"), std::string::npos);
  cfg = ok("GetSettings");
  cfg["auto_backup"] = "off";
  cfg["backup_path"] = "";
  ok("SaveSettings", BJson::array({cfg}));
}

// A context added on the settings page gets the same name check as one
// added by the console program: its name becomes a folder name.
TEST_F(ProfilesBackupsSharing, SettingsRefuseAContextNameNoFolderCanHave) {
  freshContext("Names");
  // The first name climbs out of its parent folder, the second is a reserved device name on
  // Windows, and Windows drops the final dot of the third.
  for (const std::string name : {"../up", "CON", "Trailing."}) {
    // Settings are read anew in each round, so a name refused before is not sent again with the
    // next one.
    BJson cfg = ok("GetSettings");
    cfg["contexts"][name] = {{"name", name}, {"addon_path", (home() / "x" / "AddOns").string()},
                             {"saved_variables_path", ""}};
    EXPECT_TRUE(err("SaveSettings", BJson::array({cfg})).starts_with("invalid context name")) << name;
    EXPECT_FALSE(ok("GetSettings")["contexts"].contains(name)) << name;
  }
}

TEST_F(ProfilesBackupsSharing, OpeningTheBackupLocation) {
  freshContext("Open");
  BJson cfg = ok("GetSettings");
  auto local = home() / "my-backups";
  cfg["backup_path"] = local.string();
  ok("SaveSettings", BJson::array({cfg}));
  ok("OpenBackupFolder");
  // The test never made this folder, so opening the location must have created it.
  EXPECT_TRUE(std::filesystem::is_directory(local));
  std::string opened;
  // Either the backup path itself or a folder below it may be the one opened. Subfolders are tried
  // first, and each try waits up to one second.
  for (const auto& e : std::filesystem::recursive_directory_iterator(local)) {
    if (e.is_directory() && waitOpened(e.path().string(), 1s)) opened = e.path().string();
  }
  if (opened.empty() && waitOpened(local.string(), 1s)) opened = local.string();
  EXPECT_FALSE(opened.empty()) << world().openedText();

  // A cloud backend: its console link, and no folder.
  auto unused = home() / "unused-backups";
  // A fresh local path is set together with the cloud backend, so that a folder created by mistake
  // would be noticed at the end.
  cfg["backup_path"] = unused.string();
  cfg["cloud_provider"] = "s3";
  cfg["s3_config"] = {{"endpoint", "http://127.0.0.1:1"}, {"region", "us-east-1"}, {"bucket", "bkt"},
                      {"access_key", "id"}, {"secret_key", "secret"}};
  ok("SaveSettings", BJson::array({cfg}));
  ok("OpenBackupFolder");
  bool console = false;
  // The opened link may be recorded only after the call has returned, so the text is polled until
  // it appears or the deadline passes.
  auto deadline = std::chrono::steady_clock::now() + slowFactor(10s);
  while (!console && std::chrono::steady_clock::now() < deadline) {
    console = world().openedText().find("https://console.invalid/s3/buckets/bkt?prefix=") != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(console) << world().openedText();
  EXPECT_FALSE(std::filesystem::exists(unused));
  // The local backend is put back for the tests that follow in the same program.
  cfg["cloud_provider"] = "";
  ok("SaveSettings", BJson::array({cfg}));
}

// Names and IDs from the page pass the core's checks before anything is
// queued: nothing outside the backup and profile folders is touched.
TEST_F(ProfilesBackupsSharing, HostileNamesAndIDsAreRefusedUpFront) {
  freshContext("Hostile");
  // Two files outside the backup and profile folders stand in as targets for the climbing names;
  // both are read again at the end.
  auto victim = home() / "victim.zip";
  writeFile(victim, "precious");
  auto victimTxt = home() / ".velkor" / "victim.txt";
  writeFile(victimTxt, "precious");

  // Both baselines are taken before the first call, so the single check after the loop covers
  // every case.
  const size_t before = settledTaskCount(), from = app().mark();
  struct Case {
    std::string method, arg, error;
  };
  const std::string up = "../../../victim.zip";
  // The cases cover climbing with either kind of slash, an absolute path, a bare "..", empty
  // values and a UUID in capitals. An empty name for QueueCreateBackup is not among them, since it
  // asks for the default name.
  for (const Case& c : std::vector<Case>{
           {"QueueRestoreBackup", up, "invalid backup file name: \"" + up + "\""},
           {"QueueDeleteBackup", up, "invalid backup file name: \"" + up + "\""},
           {"QueueDeleteBackup", victim.string(), "invalid backup file name: \"" + victim.string() + "\""},
           {"QueueDeleteBackup", "..", "invalid backup file name: \"..\""},
           {"QueueDeleteBackup", "", "invalid backup file name: \"\""},
           {"QueueRestoreBackup", "a\\..\\b.zip", "invalid backup file name: \"a\\..\\b.zip\""},
           {"QueueCreateBackup", "../escape", "invalid backup file name: \"../escape\""},
           {"QueueApplyProfile", "../victim", "invalid profile id: ../victim"},
           {"QueueDeleteProfile", "../victim", "invalid profile id: ../victim"},
           {"QueueDeleteProfile", "8F5D6C1E-0B7A-4C3D-9E2F-1A2B3C4D5E6F", "invalid profile id: 8F5D6C1E-0B7A-4C3D-9E2F-1A2B3C4D5E6F"},
           {"QueueApplyProfile", "", "invalid profile id: "},
       }) {
    // The message repeats the argument as sent, in quotes for backup names and bare for profile
    // ids; backslashes are not doubled.
    EXPECT_EQ(err(c.method, BJson::array({c.arg})), c.error) << c.method << " " << c.arg;
  }
  expectNoTaskAdded(from, before);
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_EQ(readFile(victimTxt), "precious");
}

TEST_F(ProfilesBackupsSharing, ShareLinks) {
  auto addons = freshContext("Share");
  BJson one = ok("GetAddonShareLinks", BJson::array({"501"}));
  // Addon 501 is never installed in this context: its links need nothing but the id.
  EXPECT_EQ(one, (BJson{{"web", "https://share.invalid/a/501"}, {"uri", "velkor://install/501"}}));
  EXPECT_EQ(err("GetAddonShareLinks", BJson::array({""})), "invalid or empty addon ID");

  // A folder made by hand has no site id to share. Alone it gives an error, and beside a managed
  // addon it is only counted as skipped.
  addFolder(addons, "Handmade");
  EXPECT_EQ(err("GetInstalledShareLinks"), "no shareable managed addons found");
  size_t from = app().mark();
  ok("QueueDownload", BJson::array({"502"}));
  app().waitTaskFinished("Download", from);
  BJson list = ok("GetInstalledShareLinks");
  // The one shared addon is the downloaded 502, the one skipped is Handmade.
  EXPECT_EQ(list.value("count", 0), 1) << list;
  EXPECT_EQ(list.value("skipped_count", 0), 1) << list;
  EXPECT_TRUE(list.value("uri", "").starts_with("velkor://import?")) << list;

  EXPECT_EQ(ok("ParseShareLink", BJson::array({"velkor://install/501"})),
            (BJson{{"kind", "addon"}, {"addon_id", "501"}}));
  // The generated link goes back through the parser, which must return the same id. An import link
  // gives a list in addon_ids, while an install link gives a single addon_id.
  BJson parsed = ok("ParseShareLink", BJson::array({list["uri"]}));
  EXPECT_EQ(parsed["addon_ids"], BJson::array({"502"}));
  EXPECT_FALSE(err("ParseShareLink", BJson::array({"mailto:someone"})).empty());
}

TEST_F(ProfilesBackupsSharing, PreviewOfSharedAddons) {
  auto addons = freshContext("Preview");
  size_t from = app().mark();
  ok("QueueDownload", BJson::array({"502"}));
  app().waitTaskFinished("Download", from);

  BJson got = ok("PreviewSharedAddons",
                 BJson::array({BJson::array({"https://www.esoui.com/downloads/info501-SharedOne.html", "501", "junk",
                                             "502", "424242"})}));
  // Five inputs become three results: the page link and "501" are the same addon, and "junk" holds
  // no id. The order is that of first appearance.
  ASSERT_EQ(got.size(), 3u) << got;
  EXPECT_EQ(got[0]["metadata"]["id"], "501");
  EXPECT_EQ(got[0]["metadata"]["name"], "Shared One");
  EXPECT_EQ(got[0]["status"], "available");
  EXPECT_EQ(got[1]["metadata"]["id"], "502");
  EXPECT_EQ(got[1]["status"], "installed");
  EXPECT_EQ(got[1]["installed_path"], (addons / "SharedTwo").string());
  EXPECT_EQ(got[2]["metadata"]["id"], "424242");
  // The site does not know this id, so the id itself serves as the name and the entry stays in the
  // list.
  EXPECT_EQ(got[2]["metadata"]["name"], "424242");
  EXPECT_EQ(got[2]["status"], "available");

  EXPECT_EQ(err("PreviewSharedAddons", BJson::array({BJson::array()})), "no addon IDs provided");
  EXPECT_EQ(err("PreviewSharedAddons", BJson::array({nullptr})), "no addon IDs provided");

  // Lookups run side by side, never more than five at a time.
  esoui().resetCounters();
  // The delay keeps lookups open long enough to overlap; with instant answers the highest count
  // could stay at one even when they run in parallel.
  esoui().setDelay(FakeEsoui::Endpoint::Details, 150ms);
  BJson ids = BJson::array();
  for (int i = 511; i <= 518; ++i) ids.push_back(std::to_string(i));
  BJson slow = ok("PreviewSharedAddons", BJson::array({ids}));
  // Reset before the checks, because a failed ASSERT leaves the test at once and would keep the
  // delay for later tests.
  esoui().setDelay(FakeEsoui::Endpoint::Details, 0ms);
  ASSERT_EQ(slow.size(), 8u);
  // Results follow the order of the request, whichever lookup ends first: index 0 is Slow 511 and
  // index 7 is Slow 518.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(slow[i]["metadata"]["name"], "Slow " + std::to_string(511 + i));
  EXPECT_LE(esoui().maxInFlight(FakeEsoui::Endpoint::Details), 5);
  // The lower bound proves that lookups overlap at all. It is kept at two, since a busy machine
  // may not reach five.
  EXPECT_GE(esoui().maxInFlight(FakeEsoui::Endpoint::Details), 2);
}

}  // namespace
}  // namespace velkor::testing
