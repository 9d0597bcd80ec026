// A counting semaphore whose wait can be abandoned: the task pools of the
// queue. Pools are held by std::shared_ptr so that a pool can be replaced while
// tasks that were given the old one still take and return its slots.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace velkor::queue {

class Semaphore {
 public:
  explicit Semaphore(int slots) : slots_(slots), free_(slots) {}

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes a slot, waiting until one is free. Returns false, without a slot,
  // once `stop` is requested (also when a slot is free at that moment).
  bool acquire(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return free_ > 0; });
    if (stop.stop_requested() || free_ == 0) return false;
    --free_;
    return true;
  }

  // Returns a slot taken by acquire().
  void release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    // Every waiter: one that gives up at this moment must not swallow the wake-up.
    cv_.notify_all();
  }

  int slots() const { return slots_; }
  int freeSlots() const {
    std::lock_guard lock(mu_);
    return free_;
  }

 private:
  const int slots_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  int free_;
};

}  // namespace velkor::queue
