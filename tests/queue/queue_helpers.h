// Shared helpers of the queue tests: an event recorder, a gate that holds an
// execution until the test lets it go, a clock moved by hand and polling waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "queue/queue.h"

namespace velkor::queue::testing {

using namespace std::chrono_literals;

// Waits (polling) until `pred` holds; false after `timeout`.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30000ms) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline std::optional<Task> findTask(const Manager& m, const std::string& id) {
  for (auto& t : m.GetTasks()) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

inline std::string statusOf(const Manager& m, const std::string& id) {
  auto t = findTask(m, id);
  return t ? t->Status : "";
}

// Log lines without their "[HH:MM:SS] " prefix.
inline std::vector<std::string> messages(const Task& t) {
  std::vector<std::string> out;
  for (const auto& l : t.Logs) out.push_back(l.size() > 11 ? l.substr(11) : l);
  return out;
}

// Records every event the manager sends; counts events that arrive after close().
class EventRecorder {
 public:
  struct Event {
    std::string name;
    json::Json data;
  };

  // Without `keepUpdates` the data of "queue-update" events is dropped (the
  // stress test sends hundreds of lists of a thousand tasks).
  explicit EventRecorder(bool keepUpdates = true) : keepUpdates_(keepUpdates) {}

  EventSender sender() {
    return [this](const std::string& name, const json::Json& data) {
      std::lock_guard lock(mu_);
      if (closed_) ++afterClose_;
      if (!keepUpdates_ && name == EventQueueUpdate) {
        events_.push_back({name, nullptr});
      } else {
        events_.push_back({name, data});
      }
      cv_.notify_all();
    };
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::size_t count(const std::string& name) const { return named(name).size(); }
  // "queue-task-finished" events for task `id`.
  std::vector<json::Json> finishedFor(const std::string& id) const {
    std::vector<json::Json> out;
    for (auto& e : named(EventTaskFinished)) {
      if (e.data.value("id", "") == id) out.push_back(e.data);
    }
    return out;
  }
  // Waits until at least `n` events named `name` have arrived.
  bool waitForCount(const std::string& name, std::size_t n, std::chrono::milliseconds timeout = 30000ms) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t c = 0;
      for (auto& e : events_) c += e.name == name ? 1 : 0;
      return c >= n;
    });
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  int afterClose() const {
    std::lock_guard lock(mu_);
    return afterClose_;
  }

 private:
  const bool keepUpdates_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  bool closed_ = false;
  int afterClose_ = 0;
};

// Holds executions until opened; a waiter also returns when its context ends.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when the gate opened, false when `ctx` was cancelled first.
  bool wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    std::stop_token st = ctx.stopToken();
    cv_.wait(lock, st, [&] { return open_; });
    return open_ && !ctx.done();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool open_ = false;
};

// A clock that only moves when the test says so.
class FakeClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool waitUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    waiting_.insert(deadline);
    cv_.notify_all();
    bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
    waiting_.erase(waiting_.find(deadline));
    cv_.notify_all();
    return reached && !stop.stop_requested();
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
    cv_.notify_all();
  }
  // Waits until some thread sleeps on this clock and returns its deadline.
  std::optional<TimePoint> sleeperDeadline(std::chrono::milliseconds timeout = 30000ms) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !waiting_.empty(); })) return std::nullopt;
    return *waiting_.begin();
  }
  bool hasSleeper() {
    std::lock_guard lock(mu_);
    return !waiting_.empty();
  }
  // An arbitrary start, far from the zero point.
  static TimePoint start() { return TimePoint{} + std::chrono::hours(1000); }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_ = start();
  std::multiset<TimePoint> waiting_;
};

// An execution that returns at once with `result`.
inline Execution returns(Result<void> result = {}) {
  return [result](const Context&, const RenameFunc&, const ProgressFunc&) { return result; };
}

// An execution that waits for `gate` (or its context) and counts how many run at once.
struct Concurrency {
  std::mutex mu;
  int now = 0;
  int max = 0;
  void enter() {
    std::lock_guard lock(mu);
    max = std::max(max, ++now);
  }
  void leave() {
    std::lock_guard lock(mu);
    --now;
  }
  int current() {
    std::lock_guard lock(mu);
    return now;
  }
  int highest() {
    std::lock_guard lock(mu);
    return max;
  }
};

inline Execution waitsFor(Gate& gate, Concurrency* c = nullptr) {
  return [&gate, c](const Context& ctx, const RenameFunc&, const ProgressFunc&) -> Result<void> {
    if (c) c->enter();
    bool opened = gate.wait(ctx);
    if (c) c->leave();
    if (!opened) return std::unexpected(*ctx.err());
    return {};
  };
}

}  // namespace velkor::queue::testing
