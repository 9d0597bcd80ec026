// Waits that end when a stop is requested, without a stop callback: the wait
// looks at the stop token on its own every kStopPoll. The standard waits that
// take a stop token register a callback and destroy it while holding the
// lock; with the mingw-w64 C++ library (whose atomic waits have no futex)
// that destructor can wait forever for a callback that has already run, so a
// cancel or a shutdown on Windows could hang. A stop is noticed within
// kStopPoll; a notify on the condition variable still wakes the wait at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace velkor {

inline constexpr std::chrono::milliseconds kStopPoll{50};

// Waits on `cv` (with `lock` held) until `done()` holds or `stop` is
// requested; returns `done()`.
template <class Pred>
bool waitOrStop(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                Pred done) {
  while (!done()) {
    if (stop.stop_requested()) return false;
    cv.wait_for(lock, kStopPoll);
  }
  return true;
}

// As above, and gives up at `deadline`.
template <class Clock, class Duration, class Pred>
bool waitOrStopUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                     std::chrono::time_point<Clock, Duration> deadline, Pred done) {
  while (!done()) {
    if (stop.stop_requested()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kStopPoll));
  }
  return true;
}

}  // namespace velkor
