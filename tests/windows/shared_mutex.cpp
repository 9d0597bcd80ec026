// The reader-writer lock of the core's caches and task queue: a writer is
// alone, whatever the contention (winpthreads' rwlock, under the mingw-w64
// std::shared_mutex, let several in at once).
#include "support.h"

#include <atomic>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/shared_mutex.h"

namespace velkor::platform {
namespace {

TEST(SharedMutex, AWriterIsAloneAndReadersShare) {
  std::atomic<int> overlaps{0};
  for (int round = 0; round < 50; ++round) {
    SharedMutex mu;  // a fresh lock each round: its first uses race too
    std::atomic<int> writers{0}, readers{0};
    std::latch start(16);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < 20; ++i) {
          if ((t + i) % 3 == 0) {
            std::unique_lock lock(mu);
            if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
            std::this_thread::yield();
            writers.fetch_sub(1);
          } else {
            std::shared_lock lock(mu);
            readers.fetch_add(1);
            if (writers.load() != 0) ++overlaps;
            std::this_thread::yield();
            readers.fetch_sub(1);
          }
        }
      });
    }
  }
  EXPECT_EQ(overlaps.load(), 0);
  // Readers do hold the lock together (not a plain mutex in disguise).
  SharedMutex mu;
  std::shared_lock first(mu);
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
  EXPECT_FALSE(mu.try_lock());
  first.unlock();
  EXPECT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
}

}  // namespace
}  // namespace velkor::platform
