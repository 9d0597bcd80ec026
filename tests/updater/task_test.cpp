// The queued update check: its task record and the events it sends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "support/test_support.h"
#include "updater/release_sites.h"
#include "updater/task.h"

namespace velkor::updater {
namespace {

using testing::manifestJSON;
using testing::ReleaseSites;

// Runs the queued check against fake hosts and compares the task record and the events for three
// outcomes: release found, nothing found, check failed. The queue manager and the check report
// through senders that append to one locked list, and the test thread waits on that list for the
// finished event before it reads the tasks. Hosts must be filled or stopped before runCheck, which
// starts the queue at once.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> got;

  queue::EventSender sender() {
    return [this](const std::string& name, const nlohmann::ordered_json& data) {
      // Kept out of the list because the tests count the remaining events exactly.
      if (name == queue::EventQueueUpdate) return;
      std::lock_guard lock(mu);
      got.emplace_back(name, data);
      cv.notify_all();
    };
  }
  // Everything but "queue-update", once the task has finished.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> untilFinished() {
    std::unique_lock lock(mu);
    // The predicate is tested before the first wait, so a finish that came earlier is not missed.
    // After 20 seconds the wait gives up and the events so far are returned, leaving the caller's
    // expectations to fail.
    cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& [n, d] : got) {
        if (n == queue::EventTaskFinished) return true;
      }
      return false;
    });
    return got;
  }
};

struct CheckRun {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;  // updater events only
  queue::Task task;
};

CheckRun runCheck(ReleaseSites& sites) {
  // Declared before the manager so that it is destroyed after it: the senders keep a pointer to
  // this object.
  Events events;
  auto q = queue::NewManager(events.sender());
  QueueAppUpdateCheck(*q, [&] { return sites.settings(); }, "0.38.0", events.sender());
  q->Start(Context::background());
  auto got = events.untilFinished();
  CheckRun run;
  for (auto& [n, d] : got) {
    if (n != queue::EventTaskFinished) run.events.emplace_back(n, d);
  }
  auto tasks = q->GetTasks();
  q->Shutdown();
  // ASSERT_EQ needs a function returning void, so this only records the failure and the next line
  // guards the access to the first task.
  EXPECT_EQ(tasks.size(), 1u);
  if (!tasks.empty()) run.task = tasks[0];
  return run;
}

TEST(UpdateCheckTask, FoundSendsTheRelease) {
  ReleaseSites sites;
  sites.cdn.put("latest-version.json",
                manifestJSON("v0.39.0", {{"windows-amd64", "VelkorSetup.exe", std::string(64, 'a')}}, "2026-12-01",
                             "Fixes."));
  CheckRun run = runCheck(sites);
  EXPECT_EQ(run.task.ID, "UpdateCheck-1");
  EXPECT_EQ(run.task.Type, "UpdateCheck");
  EXPECT_EQ(run.task.Name, "Checking App Version");
  EXPECT_EQ(run.task.TargetID, "");
  EXPECT_EQ(run.task.Status, queue::StatusCompleted);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].first, "app-update-found");
  // Comparing the dumped text also pins the key order, since ordered_json keeps insertion order.
  EXPECT_EQ(run.events[0].second.dump(),
            R"({"version":"v0.39.0","release_date":"2026-12-01","release_notes":"Fixes.",)"
            R"("platforms":{"windows-amd64":{"filename":"VelkorSetup.exe","checksum":")" +
                std::string(64, 'a') + R"("}}})");
  // The check's progress lines reach the task.
  auto line = std::find_if(run.task.Logs.begin(), run.task.Logs.end(),
                           [](const std::string& l) { return l.ends_with("] New version available: v0.39.0"); });
  EXPECT_NE(line, run.task.Logs.end()) << ::testing::PrintToString(run.task.Logs);
}

TEST(UpdateCheckTask, NothingFoundSendsNull) {
  ReleaseSites sites;
  sites.cdn.stop();
  sites.legacy.stop();  // and GitLab answers 404
  CheckRun run = runCheck(sites);
  EXPECT_EQ(run.task.Status, queue::StatusCompleted);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].first, "app-update-not-found");
  EXPECT_TRUE(run.events[0].second.is_null());
}

TEST(UpdateCheckTask, ACheckErrorFailsTheTaskAndSendsNothing) {
  ReleaseSites sites;
  sites.cdn.stop();
  sites.legacy.stop();
  // With GitLab unreachable, rather than answering 404 as in the test above, the check ends in an
  // error instead of "not found".
  sites.gitlab.stop();
  CheckRun run = runCheck(sites);
  EXPECT_EQ(run.task.Status, queue::StatusFailed);
  EXPECT_TRUE(run.task.Error.starts_with("failed to fetch gitlab release: ")) << run.task.Error;
  EXPECT_TRUE(run.events.empty());
}

}  // namespace
}  // namespace velkor::updater
