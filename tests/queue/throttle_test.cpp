// The "queue-update" throttle, driven by a clock the test moves by hand.
#include "queue_helpers.h"

namespace velkor::queue {
namespace {

using namespace velkor::queue::testing;

class Throttle : public ::testing::Test {
 protected:
  void SetUp() override {
    m->Start(Context::background());
    m->Add("UpdateMetadata", "refresh", [this](const Context& ctx, const RenameFunc&, const ProgressFunc& p) {
      {
        std::lock_guard lock(mu);
        progress = p;
      }
      return gate.wait(ctx) ? Result<void>{} : Result<void>(std::unexpected(*ctx.err()));
    });
    // The add went out at once; "Starting..." came within 100 ms and waits as a trailing send.
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(mu);
      return static_cast<bool>(progress);
    }));
    ASSERT_EQ(updates(), 1u);
    auto due = clock->sleeperDeadline();
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, FakeClock::start() + EmitInterval);
    clock->advance(EmitInterval);
    ASSERT_TRUE(events.waitForCount(EventQueueUpdate, 2));
    EXPECT_EQ(lastProgress(), "Starting...");
  }
  void TearDown() override { gate.open(); }

  void report(const std::string& text) {
    ProgressFunc p;
    {
      std::lock_guard lock(mu);
      p = progress;
    }
    p(text);
  }
  std::size_t updates() { return events.count(EventQueueUpdate); }
  std::string lastProgress() {
    auto u = events.named(EventQueueUpdate);
    return u.back().data.at(0).at("progress");
  }
  // The deadline of the trailing send the timer waits for.
  Clock::TimePoint trailingDue() {
    auto d = clock->sleeperDeadline();
    return d ? *d : Clock::TimePoint{};
  }

  Gate gate;
  std::mutex mu;
  ProgressFunc progress;
  EventRecorder events;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<Manager> m = NewManager(events.sender(), clock);
};

TEST_F(Throttle, ImmediateThenOneTrailingSend) {
  clock->advance(150ms);  // quiet for more than 100 ms
  const auto first = clock->now();
  report("[1/4] Refreshing...");
  EXPECT_EQ(updates(), 3u);  // sent at once, on the reporting thread
  EXPECT_EQ(lastProgress(), "[1/4] Refreshing...");

  clock->advance(10ms);
  report("[2/4] Refreshing...");
  EXPECT_EQ(updates(), 3u);
  EXPECT_EQ(trailingDue(), clock->now() + EmitInterval);  // 100 ms after the second report

  clock->advance(40ms);
  report("[3/4] Refreshing...");  // within 100 ms of the immediate send: nothing of its own
  EXPECT_EQ(updates(), 3u);
  EXPECT_EQ(trailingDue(), first + 110ms);

  // 100 ms after the immediate send a report goes out at once, although a
  // trailing send is still pending.
  clock->advance(50ms);
  report("[4/4] Refreshing...");
  EXPECT_EQ(updates(), 4u);
  EXPECT_EQ(lastProgress(), "[4/4] Refreshing...");

  // The trailing send fires on time with the state at that moment.
  clock->advance(9ms);
  EXPECT_EQ(updates(), 4u);
  clock->advance(1ms);
  ASSERT_TRUE(events.waitForCount(EventQueueUpdate, 5));
  EXPECT_EQ(lastProgress(), "[4/4] Refreshing...");
  EXPECT_EQ(updates(), 5u);
}

TEST_F(Throttle, HundredMillisecondsIsTheBoundary) {
  // The trailing send of the set-up went out at start + 100 ms.
  clock->advance(EmitInterval - 1ns);
  report("almost");
  EXPECT_EQ(updates(), 2u);
  clock->advance(1ns);
  report("now");
  EXPECT_EQ(updates(), 3u);
  EXPECT_EQ(lastProgress(), "now");

  // The trailing send armed by "almost" still follows, 100 ms after it.
  EXPECT_EQ(trailingDue(), clock->now() - 1ns + EmitInterval);
  clock->advance(EmitInterval);
  ASSERT_TRUE(events.waitForCount(EventQueueUpdate, 4));
  EXPECT_EQ(lastProgress(), "now");
}

TEST_F(Throttle, ManyReportsCoalesce) {
  for (int i = 0; i < 500; ++i) {
    report(fmt::format("[{}/500] Refreshing...", i + 1));
    clock->advance(1ms);
  }
  // 500 ms of reports every millisecond: one immediate send per 100 ms plus trailing sends.
  clock->advance(EmitInterval);
  ASSERT_TRUE(waitUntil([&] { return lastProgress() == "[500/500] Refreshing..."; }));
  // Immediate sends at most every 100 ms, each followed by at most one trailing send.
  EXPECT_LE(updates(), 2u + 12u);
  EXPECT_GE(updates(), 2u + 4u);
  auto task = findTask(*m, "UpdateMetadata-1");
  EXPECT_EQ(task->Logs.size(), 2u + 500u);  // every report is logged though few are sent
}

// A send that is slow to return (the window's event bridge may block) must not
// be overtaken: the page keeps the list of the last "queue-update" it got, so
// an older list arriving after a newer one would stay on screen.
TEST(ThrottleOrder, ASlowTrailingSendIsNotOvertakenByALaterList) {
  auto clock = std::make_shared<FakeClock>();
  EventRecorder events;
  const EventSender record = events.sender();
  std::mutex mu;
  std::condition_variable cv;
  bool holdNext = false, held = false, released = false;
  EventSender sender = [&](const std::string& name, const json::Json& data) {
    if (name == EventQueueUpdate) {
      std::unique_lock lock(mu);
      if (holdNext) {
        holdNext = false;
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      }
    }
    record(name, data);
  };
  Gate gate;
  auto m = NewManager(sender, clock);
  m->Start(Context::background());
  std::mutex pmu;
  ProgressFunc progress;
  m->Add("UpdateMetadata", "refresh", [&](const Context& ctx, const RenameFunc&, const ProgressFunc& p) {
    {
      std::lock_guard lock(pmu);
      progress = p;
    }
    return gate.wait(ctx) ? Result<void>{} : Result<void>(std::unexpected(*ctx.err()));
  });
  auto report = [&](const std::string& text) {
    ProgressFunc p;
    {
      std::lock_guard lock(pmu);
      p = progress;
    }
    p(text);
  };
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(pmu);
    return static_cast<bool>(progress);
  }));
  ASSERT_TRUE(clock->sleeperDeadline());  // "Starting..." waits as a trailing send
  report("old");

  // The trailing send takes its list ("old") and then hangs in the sender.
  {
    std::lock_guard lock(mu);
    holdNext = true;
  }
  clock->advance(EmitInterval);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return held; }));
  }

  // 100 ms later a new report goes out at once with the newer list.
  clock->advance(EmitInterval);
  std::atomic<bool> reported{false};
  std::thread reporter([&] {
    report("new");
    reported = true;
  });
  waitUntil([&] { return reported.load(); }, 300ms);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  reporter.join();

  ASSERT_TRUE(events.waitForCount(EventQueueUpdate, 3));
  auto updates = events.named(EventQueueUpdate);
  EXPECT_EQ(updates[updates.size() - 2].data.at(0).at("progress").get<std::string>(), "old");
  EXPECT_EQ(updates.back().data.at(0).at("progress").get<std::string>(), "new");

  gate.open();
  m->Shutdown();
}

}  // namespace
}  // namespace velkor::queue
