// A counting semaphore whose wait can be abandoned: the task pools of the
// queue. Waiters are served in the order in which they took their place in
// line, so tasks of one pool start in the order they were dispatched. Pools
// are held by std::shared_ptr so that a pool can be replaced while tasks that
// were given the old one still take and return its slots.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

#include "base/stop_wait.h"

namespace velkor::queue {

class Semaphore {
 public:
  using Ticket = uint64_t;

  explicit Semaphore(int slots) : slots_(slots), free_(slots) {}

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes a place in line; pass the ticket to acquire() (exactly once).
  Ticket enqueue() {
    std::lock_guard lock(mu_);
    line_.push_back(next_);
    return next_++;
  }

  // Waits until `ticket` is first in line and a slot is free, and takes the
  // slot. Returns false, without a slot and leaving the line, once `stop` is
  // requested (also when a slot is free at that moment).
  bool acquire(Ticket ticket, std::stop_token stop) {
    std::unique_lock lock(mu_);
    waitOrStop(cv_, lock, stop, [&] { return free_ > 0 && line_.front() == ticket; });
    // Decided once: a stop request may arrive at any moment, also after this.
    const bool take = !stop.stop_requested() && free_ > 0 && line_.front() == ticket;
    if (take) {
      line_.pop_front();
      --free_;
    } else {
      line_.erase(std::find(line_.begin(), line_.end(), ticket));
    }
    // The next in line may now be first with a free slot.
    cv_.notify_all();
    return take;
  }
  bool acquire(std::stop_token stop) { return acquire(enqueue(), stop); }

  // Returns a slot taken by acquire().
  void release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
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
  std::condition_variable cv_;
  int free_;
  Ticket next_ = 0;
  std::deque<Ticket> line_;  // waiting tickets, oldest first
};

}  // namespace velkor::queue
