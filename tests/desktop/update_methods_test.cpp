// The self-update's bound methods: the queued check answers the page with its
// events, and ApplyAppUpdate refuses what it cannot install before anything
// is downloaded.
#include <gtest/gtest.h>

#include "app/app.h"
#include "bridge/method_table.h"
#include "desktop/desktop_support.h"
#include "queue/queue.h"
#include "support/fake_config_storer.h"
#include "support/fake_esoui.h"
#include "support/fake_releases.h"
#include "support/registry_env.h"
#include "support/test_support.h"
#include "updater/apply.h"

namespace velkor::desktop {
namespace {

using velkor::testing::FakeConfigStorer;
using velkor::testing::RecordingShell;

// The fixture joins an App to local fake servers and a recording shell, so a bound method can be
// called by name through Dispatch and judged by its result and by the events the shell received. A
// test first fills the fakes it needs, then runs App::startup, then dispatches. A refusal comes
// back as the error of the Dispatch call itself, while the outcome of a queued check arrives later
// as an event.
class UpdateMethodsTest : public ::testing::Test {
 protected:
  UpdateMethodsTest() : esouiEnv(esoui) {
    // The members, app included, are already built when this body runs, so these values reach only
    // what the app reads from startup on.
    env.set("VELKOR_UPDATE_MODE", "cloudflare");
    env.set("VELKOR_RELEASES_URL", cdn.baseURL());
    env.set("VELKOR_LEGACY_RELEASES_URL", legacy.baseURL());
    env.set("VELKOR_GITLAB_URL", gitlab.url());
    env.set("VELKOR_SIMULATED_VERSION", "0.38.0");
  }

  // The opener has to be set before startup. It hands out the same storer on each call.
  void start() {
    auto storer = std::make_shared<FakeConfigStorer>(store::Config{});
    app.setStoreOpener([storer]() -> Result<std::shared_ptr<store::LocalStorer>> { return storer; });
    app.startup(shell);
  }

  // Members are destroyed in reverse order: app goes first, while the shell, the environment and
  // the fake servers still exist.
  velkor::testing::TempHome home;
  velkor::testing::FakeEsoui esoui;
  velkor::testing::EsouiEnv esouiEnv;
  velkor::testing::FakeReleaseSite cdn{"/velkor"};
  velkor::testing::FakeReleaseSite legacy{"/releases"};
  velkor::testing::FakeGitLab gitlab{"velkor/velkor"};
  velkor::testing::ScopedEnv env;
  RecordingShell shell;
  App app{""};
};

TEST_F(UpdateMethodsTest, QueuedCheckSendsTheReleaseToThePage) {
  // v0.39.0 is above the simulated 0.38.0, so the check has something to report.
  cdn.put("latest-version.json",
          velkor::testing::manifestJSON("v0.39.0", {{"linux-amd64", "velkor-linux-amd64", std::string(64, 'e')}}));
  start();
  auto r = Dispatch(app, "QueueAppUpdateCheck", Json::array());
  ASSERT_OK(r);
  // The call only queues the check, hence the null result and the wait for the event.
  EXPECT_TRUE(r->is_null());
  ASSERT_TRUE(shell.waitFor("app-update-found"));
  auto found = shell.named("app-update-found");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].data.has_value());
  EXPECT_EQ((*found[0].data)["version"], "v0.39.0");
  EXPECT_EQ((*found[0].data)["platforms"]["linux-amd64"]["filename"], "velkor-linux-amd64");
  EXPECT_TRUE(shell.named("app-update-not-found").empty());
  auto tasks = app.queueManager()->GetTasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].Type, "UpdateCheck");
  EXPECT_EQ(tasks[0].Name, "Checking App Version");
}

TEST_F(UpdateMethodsTest, ApplyRefusesBeforeDownloading) {
  start();
  // A release derived from GitLab names only the Windows installer, without a checksum.
  Json gitlabRelease = {{"version", "v0.39.0"},
                        {"release_date", ""},
                        {"release_notes", ""},
                        {"platforms", {{"windows-amd64", {{"filename", "VelkorSetup.exe"}, {"checksum", ""}}}}}};
  auto r = Dispatch(app, "ApplyAppUpdate", Json::array({gitlabRelease}));
  ASSERT_FALSE(r.has_value());
  // The release lists only windows-amd64, so the lookup of this build's own key fails.
  EXPECT_EQ(r.error().message(), std::string("no update found for platform ") + updater::PlatformKey);
  auto bad = Dispatch(app, "ApplyAppUpdate", Json::array({"v0.39.0"}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "ApplyAppUpdate: argument 1 must be an update");
  EXPECT_TRUE(shell.named("app-update-progress").empty());
  // The release site saw no request at all, neither from startup nor from the two refused calls.
  EXPECT_TRUE(cdn.requested().empty());
}

TEST_F(UpdateMethodsTest, QueuedCheckNeedsTheQueue) {
  // The opener's own text is not passed on: the later call reports the missing store instead.
  app.setStoreOpener([]() -> Result<std::shared_ptr<store::LocalStorer>> { return fail("no settings folder"); });
  app.startup(shell);
  auto r = Dispatch(app, "QueueAppUpdateCheck", Json::array());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "store not initialized");
}

}  // namespace
}  // namespace velkor::desktop
