// The end of a program whose window is a browser's: the page is gone when
// its event stream has ended and no page has opened one again within a
// grace time (a reload, or the browser's reconnection after a dropped
// connection, comes back within it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velkor::desktop {

// The rule, over times given by the caller.
class PageCloseRule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PageCloseRule(std::chrono::milliseconds grace) : grace_(grace) {}

  // The number of open event streams changed to `open`.
  void streamsChanged(int open, Clock::time_point now);
  // When the page counts as closed: none while a stream is open, and before
  // the first page ever connected (a browser slow to start is no reason to
  // end). A later report of no streams keeps the first deadline.
  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  std::chrono::milliseconds grace_;
  bool seen_ = false;
  int open_ = 0;
  std::optional<Clock::time_point> deadline_;
};

// The rule on a thread of its own: `onClosed` runs once, on that thread,
// when the deadline passes.
class PageCloseWatcher {
 public:
  PageCloseWatcher(std::chrono::milliseconds grace, std::function<void()> onClosed);
  ~PageCloseWatcher();
  PageCloseWatcher(const PageCloseWatcher&) = delete;
  PageCloseWatcher& operator=(const PageCloseWatcher&) = delete;

  // Any thread.
  void streamsChanged(int open);

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  PageCloseRule rule_;
  std::function<void()> onClosed_;
  std::jthread thread_;
};

}  // namespace velkor::desktop
