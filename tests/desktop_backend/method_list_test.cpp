// Every bound method of the backend interface is registered: the program's
// own table of methods equals the interface's list of names (plus the
// shell's GetShellInfo), and each name answers through the bridge. Every call
// here carries too many arguments, so the dispatcher refuses it before the
// method runs.
#include <algorithm>

#include "bridge/method_table.h"
#include "bridge_harness.h"

namespace velkor::testing {
namespace {

// The bound methods of the backend interface, in the interface's order.
const std::vector<std::string> kInterfaceMethods = {
    "GetSettings", "SaveSettings", "GetActiveContext", "SetActiveContext", "AutoDetectContexts",
    "GetAvailableDrives", "SetWindowTheme", "SelectAddonDir", "SelectSavedVariablesDir", "SelectBackupDir",
    "GetVersion", "GetInitialURI", "GetProviders", "SearchAddons", "GetCategories", "BrowseAddons", "GetChangeLog",
    "GetAddonDetails", "ListInstalledAddons", "SetAddonEnabled", "IgnoreUpdate", "RelinkAllAddons",
    "LinkUnmanagedAddon", "LinkUnmanagedWithConflict", "ResolveConflict", "SearchDependency",
    "GetDependencyGraph", "FollowAuthor", "UnfollowAuthor", "GetFollowedAuthors", "GetAuthorAddons", "LinkAuthors",
    "AnalyzeLoadImpact", "GetErrorLogs", "GetHookCollisions", "OpenLocalFolder", "ListProfiles", "GetBackups",
    "AuthenticateGDrive", "OpenBackupFolder", "GetAddonShareLinks", "GetInstalledShareLinks", "ParseShareLink",
    "PreviewSharedAddons", "ExportAddons", "ExportWizardTasks", "PreviewImportAddons", "QueueImportAddons",
    "QueueImportSelected", "ImportMinionConfig", "QueueDownload", "UpdateAllAddons", "QueueReinstall",
    "QueueRemove", "QueueUpdateCheck", "QueueUpdateMetadata", "QueueAutoLink", "QueueAnalyzeUnmanaged",
    "QueueResolveDependencies", "QueueSaveProfile", "QueueApplyProfile", "QueueDeleteProfile", "QueueCreateBackup",
    "QueueRestoreBackup", "QueueDeleteBackup", "CancelTask", "CheckForAppUpdates", "QueueAppUpdateCheck",
    "ApplyAppUpdate",
    // Added for the page: the folder check of the setup wizard and direct install's check.
    "CheckAddonFolder", "CreateAddonFolder", "CheckDirectInstall",
};

// The change history's methods.
const std::vector<std::string> kHistoryMethods = {"GetHistory",       "GetHistoryUsage", "GetUndoPlan",   "QueueUndo",
                                                  "GetAddonVersions", "QueueRollback",   "SetAddonPinned"};

// Registered by the self-update module; required once its sources are part
// of the tree.
const std::vector<std::string> kSelfUpdateMethods = {"CheckForAppUpdates", "QueueAppUpdateCheck", "ApplyAppUpdate"};

bool selfUpdateBuilt() { return std::filesystem::exists(std::filesystem::path(VELKOR_SOURCE_DIR) / "apps/desktop/updater"); }

std::vector<std::string> requiredMethods() {
  std::vector<std::string> out;
  for (const auto& n : kInterfaceMethods) {
    bool selfUpdate = std::find(kSelfUpdateMethods.begin(), kSelfUpdateMethods.end(), n) != kSelfUpdateMethods.end();
    if (!selfUpdate || selfUpdateBuilt()) out.push_back(n);
  }
  out.insert(out.end(), kHistoryMethods.begin(), kHistoryMethods.end());
  return out;
}

class MethodList : public BridgeSuite {};

TEST_F(MethodList, TheTableHoldsExactlyTheInterfaceMethods) {
  std::vector<std::string> expected = requiredMethods();
  expected.push_back("GetShellInfo");          // the shell's abilities, for the page's dialogs
  // How to get a release that a packaged program cannot install itself.
  if (selfUpdateBuilt()) expected.push_back("GetAppUpdateInstructions");
  expected.push_back("GetCharacterSettings");  // the enable switch per character
  expected.push_back("PreviewRestore");        // what a restore would change, for the restore dialog
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> table = velkor::desktop::Methods().names();
  std::sort(table.begin(), table.end());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), table.begin(), table.end(), std::back_inserter(missing));
  std::set_difference(table.begin(), table.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "not in the interface: " << ::testing::PrintToString(extra);
}

TEST_F(MethodList, EveryInterfaceMethodAnswersThroughTheBridge) {
  BJson tooMany = BJson::array();
  for (int i = 0; i < 12; ++i) tooMany.push_back(nullptr);
  std::vector<std::string> missing;
  for (const auto& name : requiredMethods()) {
    Reply r = app().call(name, tooMany);
    ASSERT_EQ(r.status, 200) << name << ": " << r;
    ASSERT_FALSE(r.ok) << name << ": " << r;
    if (r.error == "unknown method: " + name) {
      missing.push_back(name);
    } else {
      EXPECT_TRUE(r.error.starts_with(name + ": expected ")) << name << ": " << r.error;
    }
  }
  EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
  EXPECT_EQ(err("NoSuchMethod"), "unknown method: NoSuchMethod");
  // Nothing of the refused calls reached a method: no task was queued.
  EXPECT_TRUE(app().lastTaskList().empty()) << app().describeEvents();
}

}  // namespace
}  // namespace velkor::testing
