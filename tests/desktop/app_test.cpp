// App's lifecycle: the start-up link, links of later starts, the degraded
// start, window geometry and the notifications of finished tasks.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "bridge/method_table.h"
#include "desktop/desktop_support.h"
#include "queue/queue.h"
#include "support/fake_config_storer.h"
#include "support/fake_esoui.h"
#include "support/test_support.h"

namespace velkor::desktop {
namespace {

using velkor::testing::FakeConfigStorer;
using velkor::testing::RecordingShell;

// An App over an in-memory configuration; the protocol registration and the
// providers work below a temporary home, with ESOUI pointed at a fake.
class AppTest : public ::testing::Test {
 protected:
  // env needs the fake server, which is declared before it. The home folder, the server and env
  // also precede app, so they still exist when App is destroyed.
  AppTest() : env(esoui) {}

  // Replaces the store opener and the notifier, then starts the app. Both have to be in place
  // first, because startup opens the store through the opener. A test that needs another opener or
  // an active context calls startup itself.
  void start(const store::Config& cfg) {
    storer = std::make_shared<FakeConfigStorer>(cfg);
    // The lambda holds its own pointer to the storer, so App and test work on the same object and
    // the test can read back what was saved.
    app->setStoreOpener([s = storer]() -> Result<std::shared_ptr<store::LocalStorer>> { return s; });
    app->setNotifier([this](const std::string& title, const std::string& body) {
      // The notifier runs on the queue's side while the test waits, so notes is changed only under
      // mu. Each entry reads "title | body".
      std::lock_guard lock(mu);
      notes.push_back(title + " | " + body);
      cv.notify_all();
    });
    app->startup(shell);
  }

  velkor::testing::TempHome home;
  velkor::testing::FakeEsoui esoui;
  velkor::testing::EsouiEnv env;
  RecordingShell shell;
  std::shared_ptr<FakeConfigStorer> storer;
  // Built with no start-up link and not started yet, so each test can still choose the opener.
  std::unique_ptr<App> app = std::make_unique<App>("");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> notes;
};

TEST(InitialURI, FirstArgumentOfAtLeastNineCharactersWithTheScheme) {
  struct Case {
    std::vector<std::string> args;
    const char* uri;
  } cases[] = {
      {{}, ""},
      {{"--log=false", "velkor://install?ids=1"}, "velkor://install?ids=1"},
      {{"velkor://a", "velkor://b"}, "velkor://a"},
      {{"VELKOR://install?ids=1"}, ""},  // case-sensitive
      {{"Velkor://x", "velkor://y"}, "velkor://y"},
      {{"velkor:/", "velkor://"}, "velkor://"},  // exactly nine characters is enough
      {{"velkor:"}, ""},
      {{"https://velkor.app/s/a/1"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findVelkorURI(c.args), c.uri) << ::testing::PrintToString(c.args);
  }
}

TEST(InitialURI, LinksBeforeTheWindowKeepTheFirstOne) {
  App withArg("velkor://from-args");
  // Before startup there is no page to send a link to, so it is kept for GetInitialURI. The place
  // is already taken by the argument, and later links don't replace it.
  withArg.handleUrlOpen("velkor://opened");
  EXPECT_EQ(withArg.GetInitialURI(), "velkor://from-args");

  App without("");
  without.handleUrlOpen("velkor://first");
  without.handleUrlOpen("velkor://second");
  // A second launch before the window exists follows the same rule as an opened link: the first
  // one stays.
  without.onSecondInstanceLaunch({"velkor://third"}, "/");
  EXPECT_EQ(without.GetInitialURI(), "velkor://first");
}

TEST_F(AppTest, SecondStartRaisesTheWindowAndForwardsTheFirstLinkOnce) {
  start(store::Config{});
  // Four arguments, one event: the option and the upper-case scheme don't match, ids=1 does, and
  // ids=2 is dropped because only the first match is forwarded.
  app->onSecondInstanceLaunch({"--log=false", "VELKOR://no", "velkor://install?ids=1", "velkor://install?ids=2"}, "/");
  auto uris = shell.named("velkor-uri");
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_EQ(uris[0].data, Json("velkor://install?ids=1"));
  // The window is raised once per launch, whether or not the launch brought a link.
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "show"), 1);

  // Without a link: the window comes up, nothing is emitted.
  app->onSecondInstanceLaunch({}, "/");
  EXPECT_EQ(shell.named("velkor-uri").size(), 1u);
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "show"), 2);

  // An OS link after start goes straight to the page; the start-up link stays.
  app->handleUrlOpen("velkor://opened");
  EXPECT_EQ(shell.named("velkor-uri").size(), 2u);
  // Once the app has started, a link travels as an event only. If it were stored as well, a page
  // asking for the start-up link would handle it twice.
  EXPECT_EQ(app->GetInitialURI(), "");
}

TEST_F(AppTest, DegradedStartReportsAppErrorAndMethodsAnswerErrors) {
  // The opener fails, but startup must still return and leave a usable window, with the reason
  // sent as an app-error event.
  app->setStoreOpener([]() -> Result<std::shared_ptr<store::LocalStorer>> {
    return fail("failed to create config directory: permission denied");
  });
  app->startup(shell);
  auto errors = shell.named("app-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].data,
            Json("Failed to initialize local store: failed to create config directory: permission denied"));
  // All three accessors return null in this state, so code that uses them has to check first.
  EXPECT_EQ(app->store(), nullptr);
  EXPECT_EQ(app->addonManager(), nullptr);
  EXPECT_EQ(app->queueManager(), nullptr);
  EXPECT_TRUE(shell.calls.empty());  // no geometry without settings
  // The methods answer with an ordinary error instead of touching the missing store, so the page
  // can show the reason.
  for (const char* m : {"GetSettings", "ListInstalledAddons"}) {
    auto r = Dispatch(*app, m, Json::array());
    ASSERT_FALSE(r.has_value()) << m;
    EXPECT_EQ(r.error().message(), "store not initialized");
  }
  EXPECT_EQ(app->rebuildAddonManager(std::chrono::seconds(1)).error().message(), "store not initialized");
  // Closing gives the same answer as with a working store, although there is nowhere to save the
  // geometry.
  EXPECT_TRUE(app->beforeClose());
  // Methods that need no store still work.
  EXPECT_OK(Dispatch(*app, "GetVersion", Json::array()));
}

TEST_F(AppTest, TheRealStoreFailingToOpenIsADegradedStart) {
  // The configuration folder cannot be made: its parent is a file.
  velkor::testing::writeFile(home.path() / "blocker", "x");
  ::setenv("XDG_CONFIG_HOME", (home.path() / "blocker" / "config").c_str(), 1);
  // A separate App without setStoreOpener, so the built-in opener runs against the blocked folder.
  App real("");
  real.startup(shell);
  auto errors = shell.named("app-error");
  ASSERT_EQ(errors.size(), 1u);
  // Only the prefix is compared, because the rest of the message depends on the system.
  EXPECT_TRUE(errors[0].data->get<std::string>().starts_with("Failed to initialize local store: "))
      << errors[0].data->dump();
}

TEST_F(AppTest, GeometryIsRestoredAtStartAndSavedAtClose) {
  store::Config cfg;
  cfg.WindowWidth = 1280;
  cfg.WindowHeight = 900;
  // x is 0 on purpose: the position counts as set as soon as one coordinate is not zero, so 0,40
  // is still restored.
  cfg.WindowPosX = 0;
  cfg.WindowPosY = 40;
  cfg.WindowMaximized = true;
  start(cfg);
  // The order is part of the check: size and position come before maximising.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"size 1280x900", "move 0,40", "maximise"}));

  // What the shell reports when the window closes. Every value differs from the stored one, so
  // each field must really have been written.
  shell.geometryAnswer = WindowGeometry{1100, 700, 15, 25, false};
  EXPECT_TRUE(app->beforeClose());
  const store::Config& saved = storer->config();
  EXPECT_EQ(saved.WindowWidth, 1100);
  EXPECT_EQ(saved.WindowHeight, 700);
  EXPECT_EQ(saved.WindowPosX, 15);
  EXPECT_EQ(saved.WindowPosY, 25);
  EXPECT_FALSE(saved.WindowMaximized);
  // The geometry is merged into the settings that were read, so a field unrelated to the window
  // keeps its value.
  EXPECT_EQ(saved.Theme, cfg.Theme);  // the rest of the settings stays
}

TEST_F(AppTest, ZeroGeometryLeavesTheShellsDefaults) {
  // The size is applied only when both width and height are set, since 1200x0 is no usable window.
  // The position needs just one non-zero coordinate, and negative values count: -1920 is a place
  // on a screen to the left of the main one.
  struct Case {
    int64_t w, h, x, y;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 0, 0, 0, {}},
      {1200, 0, 0, 0, {}},
      {0, 800, 0, 0, {}},
      {1200, 800, 0, 0, {"size 1200x800"}},
      {0, 0, 5, 0, {"move 5,0"}},
      {0, 0, -1920, 0, {"move -1920,0"}},
  };
  for (const auto& c : cases) {
    // A new shell and App for each row, so the recorded calls belong to that row alone.
    RecordingShell sh;
    App a("");
    store::Config cfg;
    cfg.WindowWidth = c.w;
    cfg.WindowHeight = c.h;
    cfg.WindowPosX = c.x;
    cfg.WindowPosY = c.y;
    auto s = std::make_shared<FakeConfigStorer>(cfg);
    a.setStoreOpener([s]() -> Result<std::shared_ptr<store::LocalStorer>> { return s; });
    a.startup(sh);
    EXPECT_EQ(sh.calls, c.calls) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
  }
}

TEST_F(AppTest, ClosingWithoutReadableSettingsSavesNothing) {
  start(store::Config{});
  // Switched on only after start, because startup itself has to read the settings.
  storer->failGetConfig(true);
  shell.geometryAnswer = WindowGeometry{1100, 700, 15, 25, false};
  EXPECT_TRUE(app->beforeClose());
  // The geometry is written as part of the whole configuration. Saving without having read it
  // would put defaults in place of the user's other settings.
  EXPECT_EQ(storer->saves(), 0);
}

TEST(Notifications, OnlyCompletedAndFailedTasksWhenEnabled) {
  // Builds a task with a fixed name, so the rows differ only in status and error.
  auto task = [](const char* status, const char* error) {
    queue::Task t;
    t.Name = "Install Map Pins";
    t.Status = status;
    t.Error = error;
    return t;
  };
  // A missing note means that nothing is shown. Completed tasks give the name alone, failed ones
  // add the error after a colon, and cancelled or running tasks stay silent even when
  // notifications are on.
  struct Case {
    bool enabled;
    queue::Task task;
    std::optional<Notification> note;
  } cases[] = {
      {true, task("Completed", ""), Notification{"Task Completed", "Install Map Pins"}},
      {true, task("Failed", "download failed"), Notification{"Task Failed", "Install Map Pins: download failed"}},
      {true, task("Cancelled", "context canceled"), std::nullopt},
      {true, task("Running", ""), std::nullopt},
      {false, task("Completed", ""), std::nullopt},
      {false, task("Failed", "x"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(taskNotification(c.enabled, c.task), c.note) << c.task.Status << " enabled=" << c.enabled;
  }
}

TEST_F(AppTest, FinishedQueueTasksNotifyThroughTheHook) {
  store::Config cfg;
  cfg.EnableNotifications = true;
  start(cfg);
  auto q = app->queueManager();
  ASSERT_NE(q, nullptr);
  // The two tasks end differently, one with success and one with an error, so both kinds of
  // notification pass through the hook.
  q->Add("Test", "Works", [](const Context&, const queue::RenameFunc&, const queue::ProgressFunc&) -> Result<void> {
    return {};
  });
  q->Add("Test", "Breaks", [](const Context&, const queue::RenameFunc&, const queue::ProgressFunc&) -> Result<void> {
    return fail("disk full");
  });
  {
    std::unique_lock lock(mu);
    // The predicate is checked under the lock before waiting, so notes that arrived earlier are
    // not missed. The limit of ten seconds keeps a lost notification from hanging the test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notes.size() >= 2; }));
    // Tasks run one at a time in the order they were added, so the order of the notes is fixed.
    EXPECT_EQ(notes, (std::vector<std::string>{"Task Completed | Works", "Task Failed | Breaks: disk full"}));
  }
  // Switched off in the settings: nothing for "Quiet". The tasks run one
  // after the other on the dispatcher, so "Barrier" switching them on again
  // runs after the hook of "Quiet" read the settings.
  store::Config off = storer->config();
  // Saved through the storer the app also uses. The hook reads the settings when a task ends, so
  // the change takes effect without a restart.
  off.EnableNotifications = false;
  ASSERT_OK(storer->SaveConfig(off));
  auto noop = [](const Context&, const queue::RenameFunc&, const queue::ProgressFunc&) -> Result<void> { return {}; };
  q->Add("Test", "Quiet", noop);
  // Switches notifications on while it runs, before its own hook looks at the settings. Its note
  // is therefore the sign that "Quiet" is completely done.
  q->Add("Test", "Barrier", [s = storer](const Context&, const queue::RenameFunc&, const queue::ProgressFunc&) {
    auto cfg = s->GetConfig();
    cfg->EnableNotifications = true;
    return s->SaveConfig(*cfg);
  });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notes.size() >= 3; }));
  // Had "Quiet" notified, its note would have come third and ended the wait in place of this one.
  EXPECT_EQ(notes.back(), "Task Completed | Barrier");
}

}  // namespace
}  // namespace velkor::desktop

namespace velkor::desktop {
namespace {

// With automatic backups at program start, start-up queues one, which backs
// up the active context's SavedVariables; with them off it queues none.
TEST_F(AppTest, AutomaticBackupAtStartUp) {
  // SavedVariables lies beside AddOns. The context below names only the AddOns folder, so the
  // backup has to find the other one from there.
  const auto game = home.path() / "game";
  velkor::testing::writeFile(game / "SavedVariables" / "Azurah.lua", "Azurah = {}\n");
  store::Config cfg;
  cfg.Contexts["Live"] = store::Context{"Live", (game / "AddOns").string(), ""};
  cfg.DefaultContext = "Live";
  cfg.BackupPath = (home.path() / "backups").string();
  cfg.AutoBackup = "startup";
  // Built by hand instead of through start(), because the storer must also report "Live" as the
  // active context.
  storer = std::make_shared<FakeConfigStorer>(cfg, "Live");
  app->setStoreOpener([s = storer]() -> Result<std::shared_ptr<store::LocalStorer>> { return s; });
  app->startup(shell);
  auto q = app->queueManager();
  ASSERT_NE(q, nullptr);
  // The backup runs on the queue after startup has returned, so the test looks for its file until
  // the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> names;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass lists the folder afresh. Without clearing, a file could be counted once per pass.
    names.clear();
    std::error_code ec;
    // The folder may not exist yet. The overload with an error code then yields an empty range
    // instead of throwing, and the loop simply tries again.
    for (const auto& e : std::filesystem::directory_iterator(home.path() / "backups" / "Live", ec)) {
      // (the archive is written as a hidden temporary file first)
      if (!e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
    }
    if (!names.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one archive: start-up must not queue the backup twice.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("auto-")) << names[0];
  bool queued = false;
  // The task stays in the queue's list after its archive has appeared, so its name can still be
  // checked.
  for (const auto& t : q->GetTasks()) queued = queued || t.Name == "Automatic Backup";
  EXPECT_TRUE(queued);
}

}  // namespace
}  // namespace velkor::desktop
