// The intake queue and the pool semaphore on their own.
#include <atomic>
#include <thread>

#include "queue/bounded_queue.h"
#include "queue/semaphore.h"
#include "queue_helpers.h"

namespace velkor::queue {
namespace {

using namespace velkor::queue::testing;

TEST(Intake, SendersWaitWhileFullAndItemsKeepTheirOrder) {
  BoundedQueue<int> q(3);
  // Fills the queue to its capacity, so the next push has to wait.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.push(i));
  std::atomic<bool> pushed{false};
  std::jthread sender([&] {
    EXPECT_TRUE(q.push(3));
    pushed = true;
  });
  // Gives the sender time to get through wrongly; a correct queue keeps it waiting however long
  // this is.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pushed.load());
  // Taking one item makes the room the sender waits for.
  EXPECT_EQ(q.pop(std::stop_token{}), 0);
  ASSERT_TRUE(waitUntil([&] { return pushed.load(); }));
  for (int want = 1; want <= 3; ++want) EXPECT_EQ(q.pop(std::stop_token{}), want);
}

TEST(Intake, OverflowNeverWaitsAndDrainsInOrderBeforeLaterSenders) {
  BoundedQueue<int> q(100);
  // The first 100 items fill the queue and the other 150 go to the overflow list, all without a
  // reader.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(q.pushOrOverflow(i));
  EXPECT_EQ(q.size(), 100u);
  EXPECT_EQ(q.overflowSize(), 150u);

  // A normal sender must not overtake the overflow list.
  std::atomic<bool> pushed{false};
  std::jthread sender([&] {
    EXPECT_TRUE(q.push(999));
    pushed = true;
  });
  // Room appears with the first pop, yet 999 must come after all 250. The size check shows that
  // items moved up from the overflow list do not push the queue past its capacity.
  for (int want = 0; want < 250; ++want) {
    ASSERT_EQ(q.pop(std::stop_token{}), want);
    ASSERT_LE(q.size(), 100u);
  }
  ASSERT_TRUE(waitUntil([&] { return pushed.load(); }));
  EXPECT_EQ(q.pop(std::stop_token{}), 999);
}

TEST(Intake, CloseAndStopReleaseWaiters) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.push(1));
  std::atomic<int> senderResult{-1};
  // The queue is full, so this push can end only through close. The -1 start value tells "still
  // waiting" from a refused push.
  std::jthread sender([&] { senderResult = q.push(2) ? 1 : 0; });

  // A stop request wins over waiting items.
  std::stop_source stop;
  stop.request_stop();
  // Item 1 is still in the queue, but the stopped token yields nothing.
  EXPECT_EQ(q.pop(stop.get_token()), std::nullopt);

  BoundedQueue<int> empty(1);
  std::atomic<bool> receiverDone{false};
  std::jthread receiver([&] {
    EXPECT_EQ(empty.pop(std::stop_token{}), std::nullopt);
    receiverDone = true;
  });
  q.close();
  empty.close();
  ASSERT_TRUE(waitUntil([&] { return senderResult.load() == 0 && receiverDone.load(); }));
  // Both ways of adding are refused once closed, including the one that otherwise never waits.
  EXPECT_FALSE(q.push(3));
  EXPECT_FALSE(q.pushOrOverflow(3));
}

TEST(Pool, AcquireWaitsForAFreeSlotOrGivesUp) {
  Semaphore pool(2);
  ASSERT_TRUE(pool.acquire(std::stop_token{}));
  ASSERT_TRUE(pool.acquire(std::stop_token{}));
  EXPECT_EQ(pool.freeSlots(), 0);

  std::atomic<bool> got{false};
  std::jthread waiter([&] { got = pool.acquire(std::stop_token{}); });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(got.load());
  // Hands the freed slot to the waiter, which is why no slot is free further down.
  pool.release();
  ASSERT_TRUE(waitUntil([&] { return got.load(); }));

  std::stop_source stop;
  std::atomic<int> result{-1};
  // The stop may come before or during the wait; both must end in a refusal because no slot is
  // free.
  std::jthread cancelled([&] { result = pool.acquire(stop.get_token()) ? 1 : 0; });
  stop.request_stop();
  ASSERT_TRUE(waitUntil([&] { return result.load() == 0; }));
  EXPECT_EQ(pool.freeSlots(), 0);  // giving up takes no slot
}

TEST(Pool, StopRacingAFreeSlotNeverLosesTheSlot) {
  Semaphore pool(1);
  // Either side may win a round, so the result of acquire is not checked. What must hold is that
  // the one slot is free again, whether it was taken and returned or never taken.
  for (int i = 0; i < 2000; ++i) {
    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    if (pool.acquire(stop.get_token())) pool.release();
    stopper.join();
    ASSERT_EQ(pool.freeSlots(), 1) << "round " << i;
  }
}

TEST(Pool, WaitersAreServedInTheOrderOfTheirTickets) {
  Semaphore pool(1);
  ASSERT_TRUE(pool.acquire(std::stop_token{}));
  std::stop_source stop;
  // This ticket stands at the head of the line, ahead of the five below.
  const auto first = pool.enqueue();  // gives up below
  std::vector<Semaphore::Ticket> tickets;
  for (int i = 0; i < 5; ++i) tickets.push_back(pool.enqueue());

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  // Started last to first: the tickets, not the threads, decide.
  for (int i = 4; i >= 0; --i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(pool.acquire(tickets[i], std::stop_token{}));
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      // Passes the only slot on to the next ticket, which makes the recorded order that of the
      // tickets.
      pool.release();
    });
  }
  // A waiter that gives up leaves the line without blocking the ones behind it.
  std::jthread quitter([&] { EXPECT_FALSE(pool.acquire(first, stop.get_token())); });
  stop.request_stop();
  quitter.join();
  // The slot is released only after the quitter has left, so it goes to ticket 0 and not to the
  // abandoned one.
  pool.release();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(pool.freeSlots(), 1);
}

}  // namespace
}  // namespace velkor::queue
