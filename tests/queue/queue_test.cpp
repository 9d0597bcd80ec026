// The queue manager: task records and IDs, the task states, the pools, the
// dispatcher's order, cancellation at every stage and its errors.
#include <atomic>
#include <map>
#include <cctype>

#include "logger/logger.h"
#include "queue_helpers.h"
#include "support/test_support.h"

namespace velkor::queue {
namespace {

using namespace velkor::queue::testing;

// Queue log lines would flood the test output; tests that check them switch
// logging to a file of their own.
class QuietLogs : public ::testing::Environment {
 public:
  // Googletest runs this once before the first test. ManagerLogLines makes the same call when it
  // is done with its own log file, so the tests after it are quiet again.
  void SetUp() override { (void)logger::InitLogger(false, "", "", ""); }
};
// Registered while static objects are initialised, so the environment is known before any test
// runs. Googletest takes ownership of the pointer, which must therefore not be deleted here.
const auto* const quietLogs = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// Each test gets a fresh manager, so task numbers start again at 1 and the tests can name IDs
// outright. The manager is destroyed with the fixture, after the local variables of the test body
// are gone. An execution or hook that captures such a local must therefore have ended before the
// body returns, which is one reason why tests wait for their last tasks.
class QueueTest : public ::testing::Test {
 protected:
  // Kept apart from the construction so that a test can add tasks, set a hook or change the
  // concurrency before the dispatcher runs.
  void start() { m->Start(app); }

  // Declared before the manager so that executions waiting on them end first.
  Gate g1, g2, g3, g4, g5;
  // Counts just the executions that were given its address; markers and blockers without it do not
  // show up in the numbers.
  Concurrency conc;
  EventRecorder events;
  // Stands for the life of the program: cancelling it ends the dispatcher and every running task,
  // unlike CancelTask, which ends one.
  Context app = Context::background().withCancel();
  // Has to stay the last member: the sender keeps a pointer to `events`, so the recorder must be
  // built before the manager and destroyed after it.
  std::unique_ptr<Manager> m = NewManager(events.sender());
};

// Pins the exact text, key order included. An empty TargetID or Error leaves its key out, an empty
// log is still written as [], and the execution never appears.
TEST(TaskRecord, JsonForm) {
  Task t;
  t.ID = "Remove-1";
  t.Type = "Remove";
  t.Name = "Remove LibAddonMenu";
  t.Status = StatusQueued;
  t.Progress = "Waiting in queue...";
  t.execution = returns();
  EXPECT_EQ(json::encode(t),
            R"({"id":"Remove-1","type":"Remove","name":"Remove LibAddonMenu","status":"Queued",)"
            R"("progress":"Waiting in queue...","logs":[]})");

  t.TargetID = "7";
  t.Status = StatusFailed;
  t.Error = "download failed: 404";
  t.Logs = {"[10:48:34] Task queued"};
  const std::string full =
      R"({"id":"Remove-1","type":"Remove","target_id":"7","name":"Remove LibAddonMenu","status":"Failed",)"
      R"("progress":"Waiting in queue...","error":"download failed: 404","logs":["[10:48:34] Task queued"]})";
  EXPECT_EQ(json::encode(t), full);

  // Comparing the encoded text again checks all the written fields and their order at once,
  // without needing an equality operator on Task.
  auto back = json::decode<Task>(full);
  ASSERT_OK(back);
  EXPECT_EQ(json::encode(*back), full);
}

// The number in an ID comes from one counter shared by all types, so the second task is
// UpdateCheck-2 and not UpdateCheck-1. The manager is never started here, so the tasks are sure to
// be still waiting when they are read.
TEST_F(QueueTest, IdsCountEveryTaskAndNewTasksWait) {
  m->AddWithTarget(TypeDownload, "1234", "Download LibStub", returns());
  m->Add(TypeUpdateCheck, "Check updates", returns());
  m->Add("Remove", "Remove X", returns());
  m->Add("AutoLink", "Auto-link", returns());

  auto tasks = m->GetTasks();
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].ID, "Download-1");
  EXPECT_EQ(tasks[1].ID, "UpdateCheck-2");
  EXPECT_EQ(tasks[2].ID, "Remove-3");
  EXPECT_EQ(tasks[3].ID, "AutoLink-4");
  EXPECT_EQ(tasks[0].TargetID, "1234");
  EXPECT_EQ(tasks[1].TargetID, "");
  // "[HH:MM:SS] Task queued", 24-hour clock.
  auto timeStamped = [](const std::string& l) {
    // The length is tested first so that the indexes up to 10 exist. In "[10:48:34] Task queued"
    // the brackets sit at 0 and 9, the colons at 3 and 6 and the space at 10, which makes a prefix
    // of 11 characters.
    if (l.size() < 11 || l[0] != '[' || l[3] != ':' || l[6] != ':' || l[9] != ']' || l[10] != ' ') return false;
    for (int i : {1, 2, 4, 5, 7, 8}) {
      // The cast matters: isdigit is undefined for a negative char other than EOF.
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return false;
    }
    // Both characters of each pair are known to be digits by now, so stoi cannot throw.
    return std::stoi(l.substr(1, 2)) < 24 && std::stoi(l.substr(4, 2)) < 60 && std::stoi(l.substr(7, 2)) < 60;
  };
  for (const auto& t : tasks) {
    EXPECT_EQ(t.Status, StatusQueued);
    EXPECT_EQ(t.Progress, "Waiting in queue...");
    ASSERT_EQ(t.Logs.size(), 1u);
    EXPECT_TRUE(timeStamped(t.Logs[0])) << t.Logs[0];
    EXPECT_EQ(t.Logs[0].substr(11), "Task queued");
    EXPECT_FALSE(t.execution);  // copies carry no callables
    EXPECT_FALSE(t.cancel);
  }
}

TEST_F(QueueTest, TasksAddedBeforeStartRunOnceStarted) {
  // Atomic because the three tasks go to the dispatcher and to two different pools, and so may
  // count at the same time.
  std::atomic<int> ran{0};
  auto counting = [&](const Context&, const RenameFunc&, const ProgressFunc&) -> Result<void> {
    ++ran;
    return {};
  };
  m->Add("Remove", "a", counting);
  m->AddWithTarget(TypeDownload, "1", "b", counting);
  m->Add(TypeUpdateCheck, "c", counting);

  // No dispatcher yet: nothing runs and, without a context, nothing is sent.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(events.events().empty());
  for (const auto& t : m->GetTasks()) EXPECT_EQ(t.Status, StatusQueued);

  start();
  // The finished event is sent after the final status is set, so once three have arrived the
  // statuses below can be read without polling.
  ASSERT_TRUE(events.waitForCount(EventTaskFinished, 3));
  EXPECT_EQ(ran.load(), 3);
  for (const auto& t : m->GetTasks()) EXPECT_EQ(t.Status, StatusCompleted) << t.ID;
}

// One row of the table: an execution and what its task must look like at the end. The name only
// labels failures, and a null execution is a valid row, which completes at once.
struct OutcomeCase {
  const char* name;
  Execution execution;
  const char* status;
  const char* progress;
  const char* error;
  std::vector<std::string> logs;  // after "Task queued", "Task started execution"
  const char* finalName;
};

TEST_F(QueueTest, OutcomesFollowTheStateTable) {
  const OutcomeCase cases[] = {
      {"success",
       [](const Context&, const RenameFunc& rename, const ProgressFunc& progress) -> Result<void> {
         // Each progress text replaces the last one in Progress but stays in the log, and a rename
         // adds a log line of its own. That is why the expected log has both steps while Progress
         // ends as "Done".
         progress("[1/2] Downloading...");
         rename("Install LibAddonMenu-2.0");
         progress("[2/2] Extracting...");
         return {};
       },
       StatusCompleted,
       "Done",
       "",
       {"[1/2] Downloading...", "Task renamed to: Install LibAddonMenu-2.0", "[2/2] Extracting...",
        "Task completed successfully"},
       "Install LibAddonMenu-2.0"},
      {"error",
       [](const Context&, const RenameFunc&, const ProgressFunc& progress) -> Result<void> {
         progress("Downloading...");
         return fail("failed to download addon: status 404");
       },
       StatusFailed,
       "Failed",
       "failed to download addon: status 404",
       {"Downloading...", "Task failed: failed to download addon: status 404"},
       "task"},
      {"exception",
       [](const Context&, const RenameFunc&, const ProgressFunc&) -> Result<void> {
         // A thrown exception must end the task just as a returned error does, with what() as the
         // error text, and must not take the worker thread down.
         throw std::runtime_error("filesystem error: disk full");
       },
       StatusFailed,
       "Failed",
       "filesystem error: disk full",
       {"Task failed: filesystem error: disk full"},
       "task"},
      {"no execution", nullptr, StatusCompleted, "Done", "", {"Task completed successfully"}, "task"},
  };

  std::vector<Task> hooked;
  std::mutex hookMu;
  // Set before the start so that no task can finish unseen. The hook may be called from the
  // dispatcher and from pool threads at once, hence the mutex.
  m->OnTaskFinished([&](const Task& t) {
    std::lock_guard lock(hookMu);
    hooked.push_back(t);
  });
  start();
  for (const auto& c : cases) {
    // Both a dispatcher task and a pooled one go through the same run step.
    m->Add("Remove", "task", c.execution);
    // Every case adds two tasks in a row, which the check below undoes with i / 2: tasks 2 and 3,
    // Remove-3 and Download-4, both belong to cases[1], "error".
    m->AddWithTarget(TypeDownload, "42", "task", c.execution);
  }
  ASSERT_TRUE(waitUntil([&] {
    for (auto& t : m->GetTasks()) {
      if (!IsFinalStatus(t.Status)) return false;
    }
    return true;
  }));
  // A final status may be visible a moment before its event, so the events are awaited as well: 4
  // cases times 2 tasks make 8.
  ASSERT_TRUE(events.waitForCount(EventTaskFinished, std::size(cases) * 2));

  auto tasks = m->GetTasks();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& c = cases[i / 2];
    const auto& t = tasks[i];
    SCOPED_TRACE(std::string(c.name) + " " + t.ID);
    EXPECT_EQ(t.Status, c.status);
    EXPECT_EQ(t.Progress, c.progress);
    EXPECT_EQ(t.Error, c.error);
    EXPECT_EQ(t.Name, c.finalName);
    std::vector<std::string> want = {"Task queued", "Task started execution"};
    want.insert(want.end(), c.logs.begin(), c.logs.end());
    EXPECT_EQ(messages(t), want);

    auto finished = events.finishedFor(t.ID);
    // Asserted rather than expected, because the next line reads element 0. It also proves that no
    // task reports its end twice.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], json::Json(t));
  }
  std::lock_guard lock(hookMu);
  EXPECT_EQ(hooked.size(), tasks.size());

  // The trailing "queue-update" carries the final state of every task.
  ASSERT_TRUE(waitUntil([&] {
    auto updates = events.named(EventQueueUpdate);
    // Polled because the last update may arrive after the last finished event. The emptiness test
    // must come first, as back() on an empty vector is undefined.
    return !updates.empty() && updates.back().data == json::Json(m->GetTasks());
  }));
}

// Ending the program is not a cancellation by the user: the tasks end as Failed, with the error
// their execution returned from its context.
TEST_F(QueueTest, ProgramEndFailsRunningTasksWithTheirOwnError) {
  start();
  m->AddWithTarget(TypeDownload, "1", "download", waitsFor(g1));
  m->Add("CreateBackup", "backup", waitsFor(g2));
  // Both must be running before the context is cancelled; otherwise one could be stopped before
  // its execution had a chance to return its own error.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "CreateBackup-2") == StatusRunning; }));
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusRunning; }));
  app.cancel();
  ASSERT_TRUE(waitUntil([&] { return IsFinalStatus(statusOf(*m, "Download-1")); }));
  ASSERT_TRUE(waitUntil([&] { return IsFinalStatus(statusOf(*m, "CreateBackup-2")); }));
  for (const auto& t : m->GetTasks()) {
    EXPECT_EQ(t.Status, StatusFailed);
    EXPECT_EQ(t.Error, "context canceled");
    // The finished event follows the final status; wait for it rather than race it.
    EXPECT_TRUE(waitUntil([&] { return events.finishedFor(t.ID).size() == 1; })) << t.ID;
  }
  // The dispatcher has stopped: later tasks wait for good.
  m->Add("Remove", "late", returns());
  EXPECT_EQ(statusOf(*m, "Remove-3"), StatusQueued);
}

TEST_F(QueueTest, DownloadPoolRunsThreeAtOnce) {
  start();
  // Each task has a gate of its own so that the test can free exactly one slot later.
  m->AddWithTarget(TypeDownload, "1", "d1", waitsFor(g1, &conc));
  m->AddWithTarget(TypeDownload, "2", "d2", waitsFor(g2, &conc));
  m->AddWithTarget(TypeReinstall, "3", "r3", waitsFor(g3, &conc));
  ASSERT_TRUE(waitUntil([&] { return conc.current() == 3; }));
  // Reinstalls share the download pool: the fourth waits.
  m->AddWithTarget(TypeDownload, "4", "d4", waitsFor(g4, &conc));
  // A dispatcher task added after it has run once the fourth was dispatched.
  m->Add("Remove", "marker", returns());
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-5") == StatusCompleted; }));
  auto fourth = findTask(*m, "Download-4");
  // Having been dispatched does not change the record: a task stays Queued, with its first
  // progress text, until a slot is free.
  EXPECT_EQ(fourth->Status, StatusQueued);
  EXPECT_EQ(fourth->Progress, "Waiting in queue...");

  // Only Download-2 can end now, so the slot that Download-4 gets must be the one it gave up. Its
  // completion can therefore be checked without waiting once Download-4 runs.
  g2.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-4") == StatusRunning; }));
  EXPECT_EQ(statusOf(*m, "Download-2"), StatusCompleted);
  g1.open();
  g3.open();
  g4.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-4") == StatusCompleted; }));
  // The highest count also covers the handover: Download-2 has to leave before Download-4 may
  // enter, or 4 would have been recorded.
  EXPECT_EQ(conc.highest(), 3);
}

TEST_F(QueueTest, UpdateChecksNeverOverlap) {
  start();
  m->Add(TypeUpdateCheck, "u1", waitsFor(g1, &conc));
  m->Add(TypeUpdateCheck, "u2", waitsFor(g2, &conc));
  m->AddWithTarget(TypeDownload, "9", "d3", returns());
  // The download pool is separate: it runs while the first check holds its pool.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-3") == StatusCompleted; }));
  // Pooled tasks start in the order of dispatch.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "UpdateCheck-1") == StatusRunning; }));
  EXPECT_EQ(statusOf(*m, "UpdateCheck-2"), StatusQueued);
  // The second gate opens first, so a second check that started too early would not be held back
  // by the test. The overlap would show as a highest count of 2.
  g2.open();
  g1.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "UpdateCheck-2") == StatusCompleted; }));
  EXPECT_EQ(conc.highest(), 1);

  // Many short checks in a row still run one at a time.
  Concurrency shortRuns;
  // Three tasks exist already, so these twenty get the numbers 4 to 23 and the last one is
  // UpdateCheck-23.
  for (int i = 0; i < 20; ++i) {
    m->Add(TypeUpdateCheck, "u", [&](const Context&, const RenameFunc&, const ProgressFunc&) -> Result<void> {
      shortRuns.enter();
      // Gives an overlap time to happen; without the pause two runs could miss each other by luck.
      std::this_thread::sleep_for(1ms);
      shortRuns.leave();
      return {};
    });
  }
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "UpdateCheck-23") == StatusCompleted; }));
  // Waiting for all 23 events makes sure that no execution still uses `shortRuns`, a local that is
  // gone when the test returns.
  ASSERT_TRUE(waitUntil([&] { return events.count(EventTaskFinished) == 23; }));
  EXPECT_EQ(shortRuns.highest(), 1);
}

TEST_F(QueueTest, ConcurrencyChangeKeepsOldPoolForDispatchedTasks) {
  start();
  // The first three share one gate and hold the whole old pool until g1 opens near the end.
  m->AddWithTarget(TypeDownload, "1", "d1", waitsFor(g1, &conc));
  m->AddWithTarget(TypeDownload, "2", "d2", waitsFor(g1, &conc));
  m->AddWithTarget(TypeDownload, "3", "d3", waitsFor(g1, &conc));
  ASSERT_TRUE(waitUntil([&] { return conc.current() == 3; }));

  // Lowering the limit does not interrupt the three running tasks. They keep the slots of the old
  // pool, while tasks dispatched from now on use a new pool of one slot, so for a time 3 + 1 = 4
  // downloads run.
  m->SetDownloadConcurrency(1);
  // The new pool has its own slot although the old one is full.
  m->AddWithTarget(TypeDownload, "4", "d4", waitsFor(g2, &conc));
  ASSERT_TRUE(waitUntil([&] { return conc.current() == 4; }));
  m->AddWithTarget(TypeDownload, "5", "d5", waitsFor(g3, &conc));
  m->Add("Remove", "marker", returns());
  // The marker comes behind Download-5 in the intake. Once it has completed, Download-5 was
  // dispatched and is held back by the new pool, not by the dispatcher.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-6") == StatusCompleted; }));
  EXPECT_EQ(statusOf(*m, "Download-5"), StatusQueued);

  g2.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-4") == StatusCompleted; }));
  // The old pool's three and the new pool's one.
  ASSERT_TRUE(waitUntil([&] { return conc.current() == 4; }));
  // Download-4 has already left, so a count of 4 is only reached once Download-5 has entered its
  // execution. Its status can be read at once.
  EXPECT_EQ(statusOf(*m, "Download-5"), StatusRunning);
  g1.open();
  g3.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-5") == StatusCompleted; }));
}

TEST_F(QueueTest, ConcurrencyBelowOneMeansOne) {
  // Zero must not give a pool without slots, in which downloads would wait forever.
  m->SetDownloadConcurrency(0);
  start();
  auto brief = [&](const Context&, const RenameFunc&, const ProgressFunc&) -> Result<void> {
    conc.enter();
    std::this_thread::sleep_for(2ms);
    conc.leave();
    return {};
  };
  // Six short tasks with different targets, all ready at nearly the same time, so that a limit
  // above one would soon show as an overlap.
  for (int i = 0; i < 6; ++i) m->AddWithTarget(TypeDownload, std::to_string(i), "d", brief);
  ASSERT_TRUE(waitUntil([&] { return events.count(EventTaskFinished) == 6; }));
  EXPECT_EQ(conc.highest(), 1);
}

// Does without the fixture, whose manager would be built before logging is switched to the file,
// so that the "Initializing" line would be missing.
TEST(QueueLogs, ManagerLogLines) {
  velkor::testing::TempDir dir;
  auto path = dir / "velkor.log";
  ::testing::internal::CaptureStdout();
  // The debug level is needed for the "picked up" line checked below.
  ASSERT_OK(logger::InitLogger(true, path.string(), "text", "debug"));
  {
    // The inner block destroys the manager before logging is switched off and the file is read.
    auto m = NewManager();
    m->SetDownloadConcurrency(3);  // unchanged: nothing logged
    // Raised to 1, so this is the one call of the three that changes the value: 3 stays 3, -5
    // becomes 1, and 1 stays 1. The count at the end of the test expects exactly one log line.
    m->SetDownloadConcurrency(-5);
    m->SetDownloadConcurrency(1);  // already 1
    m->Start(Context::background());
    m->Add("Remove", "Remove Foo", returns());
    m->Add("Remove", "Remove Bar", returns(fail("access denied")));
    m->Add("Remove", "Remove Baz", returns());
    // The dispatcher runs these tasks itself, in order, so the end of the third means that the
    // first two have ended too, including the failed one.
    ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-3") == StatusCompleted; }));
  }
  (void)logger::InitLogger(false, "", "", "");
  (void)::testing::internal::GetCapturedStdout();
  std::string log = velkor::testing::readFile(path);
  EXPECT_NE(log.find("msg=\"Initializing Queue Manager\""), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"Starting Queue background worker\""), std::string::npos);
  EXPECT_NE(log.find("msg=\"Updated queue download concurrency to 1\""), std::string::npos);
  EXPECT_EQ(log.find("concurrency to 3"), std::string::npos);
  EXPECT_NE(log.find("level=debug msg=\"Queue picked up task: [Remove-1] Remove Foo\""), std::string::npos);
  EXPECT_NE(log.find("level=info msg=\"Task [Remove-1] completed successfully\""), std::string::npos);
  EXPECT_NE(log.find("level=error msg=\"Task [Remove-2] failed: access denied\""), std::string::npos);
  // Counts occurrences by searching again one character after each hit, until find gives npos.
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Updated queue download concurrency"), 1u);
}

// Tasks without a pool run on the dispatcher itself, so while one is running nothing behind it is
// dispatched, not even a download for which the pool has a free slot.
TEST_F(QueueTest, LongDispatcherTaskHoldsBackLaterTasks) {
  start();
  std::atomic<bool> analysisDone{false};
  std::atomic<bool> startedEarly{false};
  m->AddWithTarget(TypeDownload, "1", "d1", waitsFor(g1));
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusRunning; }));
  m->Add("AnalyzeUnmanaged", "analysis", [&](const Context& ctx, const RenameFunc&, const ProgressFunc&) {
    bool opened = g2.wait(ctx);
    analysisDone = true;
    // The context's error is read only if the gate did not open, since only then is there sure to
    // be one.
    return opened ? Result<void>{} : Result<void>(std::unexpected(*ctx.err()));
  });
  m->AddWithTarget(TypeDownload, "3", "d3", [&](const Context&, const RenameFunc&, const ProgressFunc&) {
    // Noted inside the execution because a start that came too early could be over before the test
    // looks at the status.
    if (!analysisDone) startedEarly = true;
    return Result<void>{};
  });
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "AnalyzeUnmanaged-2") == StatusRunning; }));
  // That something does not happen cannot be polled for. The pause gives a wrong start of
  // Download-3 time to show.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(statusOf(*m, "Download-3"), StatusQueued);
  // The download dispatched before the analysis keeps running meanwhile.
  EXPECT_EQ(statusOf(*m, "Download-1"), StatusRunning);

  g2.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-3") == StatusCompleted; }));
  EXPECT_FALSE(startedEarly.load());
  EXPECT_EQ(statusOf(*m, "Download-1"), StatusRunning);
  g1.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusCompleted; }));
}

TEST_F(QueueTest, CancelWhileWaitingInIntake) {
  start();
  std::atomic<bool> ran{false};
  // Keeps the dispatcher busy, so Download-2 stays in the intake and is cancelled before it was
  // ever dispatched.
  m->Add("Remove", "blocker", waitsFor(g1));
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-1") == StatusRunning; }));
  m->AddWithTarget(TypeDownload, "7", "waiting", [&](const Context&, const RenameFunc&, const ProgressFunc&) {
    ran = true;
    return Result<void>{};
  });
  // The status is Cancelled as soon as the call returns. No execution has to wind down and no
  // later step touches the record, so the progress text stays at "Cancelling...".
  ASSERT_OK(m->CancelTask("Download-2"));
  auto t = findTask(*m, "Download-2");
  EXPECT_EQ(t->Status, StatusCancelled);
  EXPECT_EQ(t->Progress, "Cancelling...");
  EXPECT_EQ(messages(*t).back(), "Cancellation requested");

  m->Add("Remove", "after", returns());
  g1.open();
  // Remove-3 stands behind Download-2 in the intake. Its completion proves that the dispatcher has
  // reached the cancelled task and passed over it.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-3") == StatusCompleted; }));
  t = findTask(*m, "Download-2");
  EXPECT_EQ(t->Status, StatusCancelled);
  EXPECT_EQ(t->Progress, "Cancelling...");
  EXPECT_EQ(messages(*t), (std::vector<std::string>{"Task queued", "Cancellation requested"}));
  EXPECT_FALSE(ran.load());
  // Waits for an event that comes after any that Download-2 could have sent; only then does the
  // empty result below mean something.
  ASSERT_TRUE(waitUntil([&] { return events.finishedFor("Remove-3").size() == 1; }));
  EXPECT_TRUE(events.finishedFor("Download-2").empty());
}

// Covers the stage between dispatch and start. Unlike a task cancelled in the intake, this one
// ends with the progress "Cancelled", but it too runs nothing, sends no finished event and calls
// no hook.
TEST_F(QueueTest, CancelWhileWaitingForPoolSlot) {
  std::atomic<int> hookCalls{0};
  m->OnTaskFinished([&](const Task&) { ++hookCalls; });
  m->SetDownloadConcurrency(1);
  start();
  std::atomic<bool> ran{false};
  m->AddWithTarget(TypeDownload, "1", "d1", waitsFor(g1));
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusRunning; }));
  m->AddWithTarget(TypeReinstall, "2", "r2", [&](const Context&, const RenameFunc&, const ProgressFunc&) {
    ran = true;
    return Result<void>{};
  });
  // Once this dispatcher task has run, the reinstall was dispatched and waits for the slot.
  m->Add("Remove", "marker", returns());
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-3") == StatusCompleted; }));
  ASSERT_EQ(statusOf(*m, "Reinstall-2"), StatusQueued);

  ASSERT_OK(m->CancelTask("Reinstall-2"));
  // g1 is still closed, so the only slot is taken. The task must give up waiting when it is
  // cancelled, not when its turn comes.
  ASSERT_TRUE(waitUntil([&] { return findTask(*m, "Reinstall-2")->Progress == "Cancelled"; }));
  auto t = findTask(*m, "Reinstall-2");
  EXPECT_EQ(t->Status, StatusCancelled);
  EXPECT_EQ(messages(*t), (std::vector<std::string>{"Task queued", "Cancellation requested"}));

  g1.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusCompleted; }));
  ASSERT_TRUE(waitUntil([&] { return hookCalls.load() == 2; }));  // the download and the marker
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(events.finishedFor("Reinstall-2").empty());
}

TEST_F(QueueTest, CancelWhileRunning) {
  // Lets the test look at the contexts from outside the executions. The mutex is needed because a
  // pool thread, the dispatcher and the test all use the map.
  struct Seen {
    std::mutex mu;
    std::map<std::string, Context> contexts;
  } seen;
  auto observing = [&](const char* id) {
    return [&seen, id](const Context& ctx, const RenameFunc&, const ProgressFunc& progress) -> Result<void> {
    {
      std::lock_guard lock(seen.mu);
      seen.contexts.emplace(id, ctx);
    }
    progress("Working...");
    // Nobody opens this gate, so the wait ends only when the context is cancelled.
    Gate never;
    never.wait(ctx);
    // Reported after the cancellation to show that the log still takes such lines, while the final
    // progress text is "Cancelled" all the same.
    progress("Stopping...");
    return std::unexpected(*ctx.err());  // ignored: the task was cancelled
    };
  };
  std::vector<Task> hooked;
  std::mutex hookMu;
  m->OnTaskFinished([&](const Task& t) {
    std::lock_guard lock(hookMu);
    hooked.push_back(t);
  });
  start();
  m->AddWithTarget(TypeDownload, "5", "pooled", observing("Download-1"));
  m->Add("UpdateMetadata", "dispatcher", observing("UpdateMetadata-2"));

  for (const char* id : {"Download-1", "UpdateMetadata-2"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(waitUntil([&] { return findTask(*m, id)->Progress == "Working..."; }));
    // The map entry is there by now, because the execution stores it before it reports
    // "Working...". The copy shares its cancellation state with the context of the task, so done()
    // can be asked without the lock.
    Context ctx = [&] {
      std::lock_guard lock(seen.mu);
      return seen.contexts.at(id);
    }();
    EXPECT_FALSE(ctx.done());
    ASSERT_OK(m->CancelTask(id));
    EXPECT_TRUE(ctx.done());  // cancelled before CancelTask returns
    ASSERT_TRUE(waitUntil([&] { return findTask(*m, id)->Progress == "Cancelled"; }));
    auto t = findTask(*m, id);
    EXPECT_EQ(t->Status, StatusCancelled);
    // The execution did return an error, but for a cancelled task it is dropped.
    EXPECT_EQ(t->Error, "");
    EXPECT_EQ(messages(*t),
              (std::vector<std::string>{"Task queued", "Task started execution", "Working...",
                                        "Cancellation requested", "Stopping...", "Task was cancelled by user"}));
    ASSERT_TRUE(waitUntil([&] { return events.finishedFor(id).size() == 1; }));
    EXPECT_EQ(events.finishedFor(id)[0]["status"], "Cancelled");
    EXPECT_EQ(events.finishedFor(id)[0]["progress"], "Cancelled");
  }
  std::lock_guard lock(hookMu);
  ASSERT_EQ(hooked.size(), 2u);
  EXPECT_EQ(hooked[0].Status, StatusCancelled);
  EXPECT_EQ(hooked[1].Status, StatusCancelled);
}

TEST_F(QueueTest, CancelErrors) {
  start();
  m->Add("Remove", "ok", returns());
  m->Add("Remove", "bad", returns(fail("boom")));
  m->Add("Remove", "blocker", waitsFor(g1));
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-3") == StatusRunning; }));
  ASSERT_OK(m->CancelTask("Remove-3"));
  // CancelTask sets the status at once; the progress text turns to "Cancelled" only after the
  // execution has returned. Waiting for the text makes Remove-3 a task that has really ended.
  ASSERT_TRUE(waitUntil([&] { return findTask(*m, "Remove-3")->Progress == "Cancelled"; }));

  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"Remove-1", "task is already finished"},  // completed
      {"Remove-2", "task is already finished"},  // failed
      {"Remove-3", "task is already finished"},  // cancelled
      {"Remove-4", "task not found"},
      {"remove-1", "task not found"},  // IDs match exactly
      {"", "task not found"},
  };
  for (const auto& c : cases) {
    auto r = m->CancelTask(c.id);
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_EQ(r.error().message(), c.error) << c.id;
  }
  // A failed cancellation changes nothing.
  EXPECT_EQ(findTask(*m, "Remove-1")->Status, StatusCompleted);
  EXPECT_EQ(messages(*findTask(*m, "Remove-1")).back(), "Task completed successfully");
}

// A download that commits before extracting: cancelled before that point it
// stops and installs nothing; after it, cancelling is refused and the task
// ends by its own result, never "Cancelled" with the work done as well.
TEST_F(QueueTest, CommittedTasksCannotBeCancelled) {
  // What one download shares with the test. commitAnswer is -1 until the execution has asked, then
  // 1 if it may go on or 0 if it was cancelled first.
  struct Run {
    Gate beforeCommit, afterCommit;
    std::atomic<int> commitAnswer{-1};
    std::atomic<bool> extracted{false};
  };
  auto committing = [](Run& run) {
    return [&run](const Context&, const RenameFunc&, const ProgressFunc& progress,
                  const CommitFunc& commit) -> Result<void> {
      // Both gates below are waited on with a background context, so cancelling the task does not
      // wake the execution. It always gets as far as commit(), and the test alone decides on which
      // side of it the cancellation falls.
      progress("Downloading...");
      (void)run.beforeCommit.wait(Context::background());
      bool ok = commit();
      run.commitAnswer = ok ? 1 : 0;
      if (!ok) return fail("cancelled", ErrorKind::Cancelled);
      progress("Extracting...");
      (void)run.afterCommit.wait(Context::background());
      run.extracted = true;
      return {};
    };
  };
  start();
  Run late, early;
  // An empty answer means that a new task was added; an ID would mean that the request joined
  // another task.
  ASSERT_FALSE(m->AddWithTargetOnce(TypeDownload, "7", "late cancel", committing(late)));
  ASSERT_FALSE(m->AddWithTargetOnce(TypeDownload, "8", "early cancel", committing(early)));

  // Cancelled after committing: refused, the task completes.
  ASSERT_TRUE(waitUntil([&] { return findTask(*m, "Download-1")->Progress == "Downloading..."; }));
  late.beforeCommit.open();
  // "Extracting..." is reported only after commit() has answered true, so the cancellation that
  // follows is sure to come too late.
  ASSERT_TRUE(waitUntil([&] { return findTask(*m, "Download-1")->Progress == "Extracting..."; }));
  auto refused = m->CancelTask("Download-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "task can no longer be cancelled");
  EXPECT_EQ(statusOf(*m, "Download-1"), StatusRunning);
  late.afterCommit.open();
  ASSERT_TRUE(waitUntil([&] { return events.finishedFor("Download-1").size() == 1; }));
  EXPECT_EQ(events.finishedFor("Download-1")[0]["status"], "Completed");
  EXPECT_TRUE(late.extracted);

  // Cancelled before committing: commit answers false, nothing is extracted.
  ASSERT_TRUE(waitUntil([&] { return findTask(*m, "Download-2")->Progress == "Downloading..."; }));
  ASSERT_OK(m->CancelTask("Download-2"));
  early.beforeCommit.open();
  // Opened as well so that a commit() that wrongly answered true would run on and set `extracted`,
  // failing the check instead of hanging the test.
  early.afterCommit.open();
  ASSERT_TRUE(waitUntil([&] { return events.finishedFor("Download-2").size() == 1; }));
  EXPECT_EQ(events.finishedFor("Download-2")[0]["status"], "Cancelled");
  EXPECT_EQ(early.commitAnswer.load(), 0);
  EXPECT_FALSE(early.extracted);
}

// A second request for a target that is still queued or running joins the
// first task; once that task has ended, a new one is added.
TEST_F(QueueTest, RequestsForATargetInProgressJoinIt) {
  auto waits = [this](const Context& ctx, const RenameFunc&, const ProgressFunc&, const CommitFunc&) -> Result<void> {
    if (!g1.wait(ctx)) return std::unexpected(*ctx.err());
    return {};
  };
  start();
  EXPECT_EQ(m->AddWithTargetOnce(TypeDownload, "42", "first", waits), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusRunning; }));
  EXPECT_EQ(m->AddWithTargetOnce(TypeDownload, "42", "again while running", waits), "Download-1");
  // Downloads and reinstalls of one target count as the same work, so the request joins although
  // the type differs.
  EXPECT_EQ(m->AddWithTargetOnce(TypeReinstall, "42", "a reinstall meanwhile", waits), "Download-1");
  EXPECT_EQ(m->AddWithTargetOnce(TypeDownload, "43", "another addon", waits), std::nullopt);
  // An empty target never matches another one. Both requests add a task, which makes four: targets
  // 42 and 43 and the two without any.
  EXPECT_EQ(m->AddWithTargetOnce(TypeDownload, "", "no target", waits), std::nullopt);
  EXPECT_EQ(m->AddWithTargetOnce(TypeDownload, "", "no target again", waits), std::nullopt);
  EXPECT_EQ(m->GetTasks().size(), 4u);
  g1.open();
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Download-1") == StatusCompleted; }));
  EXPECT_EQ(m->AddWithTargetOnce(TypeDownload, "42", "after the end", waits), std::nullopt);
  EXPECT_EQ(m->GetTasks().size(), 5u);

  // Requests at the same moment add one task (it waits until the test ends).
  auto holds = [this](const Context& ctx, const RenameFunc&, const ProgressFunc&, const CommitFunc&) -> Result<void> {
    if (!g2.wait(ctx)) return std::unexpected(*ctx.err());
    return {};
  };
  // Each thread writes to its own element and the vector is never resized, so the answers need no
  // lock.
  std::vector<std::optional<std::string>> answers(8);
  {
    // The jthreads join at the end of this block, so all answers are written before they are
    // counted.
    std::vector<std::jthread> callers;
    for (auto& a : answers) {
      callers.emplace_back([&] { a = m->AddWithTargetOnce(TypeDownload, "99", "race", holds); });
    }
  }
  int added = 0;
  // The one request that added the task has an empty answer; the other seven hold its ID.
  for (const auto& a : answers) added += a ? 0 : 1;
  EXPECT_EQ(added, 1);
}

TEST_F(QueueTest, ReportsAfterTheEndAreIgnored) {
  start();
  // Copies that outlive the execution, as a helper thread finishing late might hold them.
  RenameFunc keptRename;
  ProgressFunc keptProgress;
  m->Add("Remove", "t", [&](const Context&, const RenameFunc& rename, const ProgressFunc& progress) {
    keptRename = rename;
    keptProgress = progress;
    return Result<void>{};
  });
  // Once the status is final, both functions have been stored and the task no longer accepts
  // reports.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-1") == StatusCompleted; }));
  keptProgress("late");
  keptRename("late name");
  auto t = findTask(*m, "Remove-1");
  EXPECT_EQ(t->Progress, "Done");
  EXPECT_EQ(t->Name, "t");
  EXPECT_EQ(messages(*t).back(), "Task completed successfully");
}

TEST_F(QueueTest, DispatcherTaskAddingPastTheIntakeCapacityDoesNotDeadlock) {
  start();
  std::mutex orderMu;
  std::vector<int> order;
  // The import runs on the dispatcher, the very thread that empties the intake. If adding blocked
  // on a full intake, this loop would wait for itself forever.
  m->Add("ImportAddons", "import", [&](const Context&, const RenameFunc&, const ProgressFunc& progress) {
    for (int i = 0; i < 250; ++i) {
      // `i` is captured by value because the items run after the loop has ended.
      m->AddWithTarget("Remove", "", "item",
                       [&, i](const Context&, const RenameFunc&, const ProgressFunc&) {
                         std::lock_guard lock(orderMu);
                         order.push_back(i);
                         return Result<void>{};
                       });
    }
    progress("Queued 250 addons");
    return Result<void>{};
  });
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "ImportAddons-1") == StatusCompleted; }));
  // Added from outside afterwards: runs after all of them.
  m->Add("Remove", "last", [&](const Context&, const RenameFunc&, const ProgressFunc&) {
    std::lock_guard lock(orderMu);
    order.push_back(1000);
    return Result<void>{};
  });
  // The import is number 1 and its items are 2 to 251, so the task added last is Remove-252.
  ASSERT_TRUE(waitUntil([&] { return statusOf(*m, "Remove-252") == StatusCompleted; }));
  std::lock_guard lock(orderMu);
  // Asserted first, so that the loop below cannot read past the end if an item is missing.
  ASSERT_EQ(order.size(), 251u);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(order.back(), 1000);
  auto tasks = m->GetTasks();
  EXPECT_EQ(tasks[250].ID, "Remove-251");
}

}  // namespace
}  // namespace velkor::queue
