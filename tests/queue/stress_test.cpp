// Many tasks from many threads with progress reports and random cancellation,
// and shut-down while the queue is busy.
#include <atomic>
#include <algorithm>
#include <map>
#include <random>

#include "queue_helpers.h"

namespace velkor::queue {
namespace {

using namespace velkor::queue::testing;

bool allFinal(const Manager& m, std::size_t n) {
  auto tasks = m.GetTasks();
  if (tasks.size() != n) return false;
  for (const auto& t : tasks) {
    if (!IsFinalStatus(t.Status)) return false;
  }
  return true;
}

TEST(QueueStress, ThousandTasksFromManyThreadsWithRandomCancels) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  const char* types[] = {TypeDownload, TypeReinstall, TypeUpdateCheck, "Remove", "AutoLink", "SaveProfile"};

  EventRecorder events(false);
  std::atomic<int> hookCalls{0};
  auto m = NewManager(events.sender());
  m->OnTaskFinished([&](const Task&) { ++hookCalls; });
  m->SetDownloadConcurrency(4);
  m->Start(Context::background());

  auto work = [](int seed) {
    return [seed](const Context& ctx, const RenameFunc& rename, const ProgressFunc& progress) -> Result<void> {
      // Some reports come from a helper thread of the execution.
      std::jthread helper;
      if (seed % 10 == 0) {
        helper = std::jthread([&] {
          for (int i = 0; i < 3; ++i) progress(fmt::format("[{}/3] Helper step...", i + 1));
        });
      }
      for (int i = 0; i < 5; ++i) {
        if (auto err = ctx.err()) return std::unexpected(*err);
        progress(fmt::format("[{}/5] Working...", i + 1));
        if (seed % 3 == 0) std::this_thread::yield();
      }
      if (seed % 5 == 0) rename(fmt::format("Renamed {}", seed));
      if (helper.joinable()) helper.join();
      if (seed % 7 == 0) return fail("simulated failure");
      return {};
    };
  };

  std::atomic<bool> adding{true};
  std::vector<std::jthread> adders;
  for (int th = 0; th < kThreads; ++th) {
    adders.emplace_back([&, th] {
      for (int i = 0; i < kPerThread; ++i) {
        int seed = th * kPerThread + i;
        const char* type = types[seed % std::size(types)];
        m->AddWithTarget(type, std::to_string(seed), fmt::format("task {}", seed), work(seed));
      }
    });
  }
  std::jthread canceller([&] {
    std::mt19937 rng(12345);
    int cancels = 0;
    while (adding.load() || cancels < 100) {
      auto tasks = m->GetTasks();
      if (tasks.empty()) continue;
      const auto& t = tasks[rng() % tasks.size()];
      auto r = m->CancelTask(t.ID);
      if (!r) {
        EXPECT_EQ(r.error().message(), "task is already finished");
      }
      if (++cancels >= 300) break;
      std::this_thread::yield();
    }
  });
  for (auto& a : adders) a.join();
  adding = false;
  canceller.join();

  // A generous limit: it only catches a deadlock, and sanitizer builds on a busy machine are slow.
  if (!waitUntil([&] { return allFinal(*m, kThreads * kPerThread); }, 120000ms)) {
    for (const auto& t : m->GetTasks()) {
      if (!IsFinalStatus(t.Status)) ADD_FAILURE() << t.ID << " " << t.Status << " " << t.Progress << " " << t.Logs.back();
    }
    FAIL() << "tasks left unfinished";
  }

  // A task that started running sends one "queue-task-finished" (also when it
  // was cancelled meanwhile) and calls the hook once; one cancelled before it
  // started sends nothing.
  auto tasks = m->GetTasks();
  int expectFinished = 0;
  for (const auto& t : tasks) {
    auto msgs = messages(t);
    if (std::find(msgs.begin(), msgs.end(), "Task started execution") != msgs.end()) ++expectFinished;
  }
  ASSERT_TRUE(waitUntil([&] { return hookCalls.load() == expectFinished; }));

  std::set<std::string> ids;
  std::map<std::string, int> finished;
  for (auto& e : events.named(EventTaskFinished)) ++finished[e.data.at("id")];
  for (const auto& t : tasks) {
    ids.insert(t.ID);
    SCOPED_TRACE(t.ID);
    auto msgs = messages(t);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front(), "Task queued");
    const bool started = std::find(msgs.begin(), msgs.end(), "Task started execution") != msgs.end();
    const int sent = finished.count(t.ID) ? finished[t.ID] : 0;
    EXPECT_EQ(sent, started ? 1 : 0);
    if (t.Status == StatusCompleted) {
      EXPECT_EQ(t.Progress, "Done");
      EXPECT_EQ(msgs.back(), "Task completed successfully");
    } else if (t.Status == StatusFailed) {
      EXPECT_EQ(t.Progress, "Failed");
      EXPECT_EQ(t.Error, "simulated failure");
    } else {
      ASSERT_EQ(t.Status, StatusCancelled);
      if (t.Progress == "Cancelled") {
        // Reached its pooled or run step after the cancellation.
        if (started || msgs.back() == "Task was cancelled by user") {
          EXPECT_EQ(msgs.back(), "Task was cancelled by user");
        } else {
          EXPECT_EQ(msgs.back(), "Cancellation requested");  // waited for a pool slot
        }
      } else {
        EXPECT_EQ(t.Progress, "Cancelling...");  // skipped by the dispatcher
        EXPECT_EQ(msgs.back(), "Cancellation requested");
        EXPECT_FALSE(started);
      }
    }
  }
  EXPECT_EQ(ids.size(), tasks.size());
  EXPECT_EQ(events.count(EventTaskFinished), static_cast<std::size_t>(expectFinished));

  m.reset();
  events.close();
  std::this_thread::sleep_for(150ms);  // longer than a trailing send would wait
  EXPECT_EQ(events.afterClose(), 0);
}

TEST(QueueStress, ShutdownWhileBusyJoinsEverything) {
  EventRecorder events;
  Gate neverOpened;
  std::atomic<int> hookCalls{0};
  auto m = NewManager(events.sender());
  m->OnTaskFinished([&](const Task&) { ++hookCalls; });
  m->Start(Context::background());

  // Three running downloads, more waiting for a slot, an update check, a long
  // dispatcher task, a full intake and a sender waiting for room.
  for (int i = 0; i < 6; ++i) m->AddWithTarget(TypeDownload, std::to_string(i), "d", waitsFor(neverOpened));
  m->Add(TypeUpdateCheck, "u", waitsFor(neverOpened));
  m->Add("AnalyzeUnmanaged", "analysis", waitsFor(neverOpened));
  auto countStatus = [&](const std::string& type, const std::string& status) {
    int n = 0;
    for (const auto& t : m->GetTasks()) n += t.Type == type && t.Status == status ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "AnalyzeUnmanaged-8") == StatusRunning; }));
  ASSERT_TRUE(waitUntil([&] { return countStatus(TypeDownload, StatusRunning) == 3; }));
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "UpdateCheck-7") == StatusRunning; }));
  for (std::size_t i = 0; i < IntakeCapacity; ++i) m->Add("Remove", "r", returns());
  std::atomic<bool> senderReturned{false};
  std::jthread sender([&] {
    m->Add("Remove", "one too many", returns());
    senderReturned = true;
  });
  ASSERT_TRUE(waitUntil([&] { return m->GetTasks().size() == 8 + IntakeCapacity + 1; }));

  m->Shutdown();
  events.close();
  sender.join();
  EXPECT_TRUE(senderReturned.load());

  auto tasks = m->GetTasks();
  // Tasks that were running end through their own context error; waiting ones never run.
  // Downloads that waited for a slot stay "Queued", unless a slot freed by an
  // ending download reached them before their own context was cancelled.
  const int failedDownloads = countStatus(TypeDownload, StatusFailed);
  EXPECT_GE(failedDownloads, 3);
  EXPECT_EQ(failedDownloads + countStatus(TypeDownload, StatusQueued), 6);
  for (const auto& t : tasks) {
    if (t.Status == StatusFailed) {
      EXPECT_EQ(t.Error, "context canceled") << t.ID;
    }
  }
  for (const char* id : {"UpdateCheck-7", "AnalyzeUnmanaged-8"}) {
    auto t = findTask(*m, id);
    EXPECT_EQ(t->Status, StatusFailed) << id;
    EXPECT_EQ(t->Error, "context canceled") << id;
  }
  EXPECT_EQ(hookCalls.load(), failedDownloads + 2);
  EXPECT_EQ(statusOf(*m, "Remove-9"), StatusQueued);
  m->Shutdown();  // a second call does nothing
  m.reset();
  EXPECT_EQ(events.afterClose(), 0);
}

}  // namespace
}  // namespace velkor::queue
