/*
 * Supplies the queue's real clock, one shared instance that reads the monotonic time and sleeps
 * until a deadline or a stop request.
 */
#include "queue/clock.h"

#include <condition_variable>
#include <mutex>

#include "base/stop_wait.h"

namespace velkor::queue {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  // The predicate is constantly false, so no condition ends the wait early; false is returned
  // whenever stop was requested, even if the deadline has passed too.
  bool waitUntil(TimePoint deadline, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    waitOrStopUntil(cv, lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::steady() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace velkor::queue
