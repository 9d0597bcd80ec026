// The time source of the queue's event throttle. The real one is the steady
// clock; tests put in a clock they move by hand, so throttle timing is checked
// without sleeping.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace velkor::queue {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Waits until now() has reached `deadline`. Returns false when `stop` was
  // requested first.
  virtual bool waitUntil(TimePoint deadline, std::stop_token stop) = 0;

  // The steady clock of the process.
  static std::shared_ptr<Clock> steady();
};

}  // namespace velkor::queue
