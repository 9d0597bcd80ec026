// The intake of the task queue: a first-in, first-out queue with a fixed
// capacity whose senders wait while it is full, plus an overflow list for the
// one sender that must never wait (the thread that also takes the items out).
// Overflow items are moved into the queue as space frees, ahead of any sender
// still waiting, so the items come out in the order in which they were handed in
// and the queue itself never holds more than its capacity.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/stop_wait.h"

namespace velkor::queue {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `item`, waiting while the queue is full (or overflow items are still
  // waiting to get in, which would otherwise be overtaken). Returns false without
  // appending once the queue is closed.
  bool push(T item) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || (items_.size() < capacity_ && overflow_.empty()); });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Appends `item` without ever waiting: into the queue when it has room and
  // nothing is in the overflow list, else at the end of the overflow list.
  // Returns false without appending once the queue is closed.
  bool pushOrOverflow(T item) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (items_.size() < capacity_ && overflow_.empty()) {
      items_.push_back(std::move(item));
    } else {
      overflow_.push_back(std::move(item));
    }
    notEmpty_.notify_one();
    return true;
  }

  // Takes the oldest item, waiting until there is one. Returns nothing once
  // `stop` is requested or the queue is closed, even while items are held.
  // (The wait has no stop callback, see base/stop_wait.h; close() still wakes
  // it at once.)
  std::optional<T> pop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    waitOrStop(notEmpty_, lock, stop, [&] { return closed_ || !items_.empty(); });
    if (stop.stop_requested() || closed_ || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    if (!overflow_.empty()) {
      items_.push_back(std::move(overflow_.front()));
      overflow_.pop_front();
    }
    notFull_.notify_all();
    return item;
  }

  // Wakes every waiting sender and receiver; later pushes fail and pops return
  // nothing. Items still held are dropped with the queue.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  std::size_t capacity() const { return capacity_; }
  // Items in the queue proper (never more than the capacity).
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t overflowSize() const {
    std::lock_guard lock(mu_);
    return overflow_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  std::deque<T> overflow_;
  bool closed_ = false;
};

}  // namespace velkor::queue
