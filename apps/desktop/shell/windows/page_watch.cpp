/*
 * Turns reports of how many event streams are open into one callback after the page has gone.
 * Reports update the rule under the mutex, while the watcher's own thread sleeps until a deadline
 * is set, changes or passes.
 */
#include "shell/windows/page_watch.h"

namespace velkor::desktop {

void PageCloseRule::streamsChanged(int open, Clock::time_point now) {
  const int before = open_;
  open_ = open < 0 ? 0 : open;
  if (open_ > 0) {
    seen_ = true;
    deadline_.reset();
  } else if (seen_ && before > 0) {
    // Only the step from some streams to none sets the time: with 5 s of grace, a drop at 10 s
    // gives 15 s.
    deadline_ = now + grace_;
  }
}

PageCloseWatcher::PageCloseWatcher(std::chrono::milliseconds grace, std::function<void()> onClosed)
    : rule_(grace), onClosed_(std::move(onClosed)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

PageCloseWatcher::~PageCloseWatcher() {
  thread_.request_stop();
  cv_.notify_all();
}

void PageCloseWatcher::streamsChanged(int open) {
  {
    std::lock_guard lock(mu_);
    rule_.streamsChanged(open, PageCloseRule::Clock::now());
  }
  cv_.notify_all();
}

void PageCloseWatcher::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    auto deadline = rule_.deadline();
    if (!deadline) {
      cv_.wait(lock, stop, [&] { return rule_.deadline().has_value(); });
      continue;
    }
    if (PageCloseRule::Clock::now() >= *deadline) {
      // Run without the mutex, so the callback may itself call streamsChanged.
      lock.unlock();
      onClosed_();
      return;
    }
    // Woken early when a stream opens (the deadline goes) or on stop.
    cv_.wait_until(lock, stop, *deadline, [&] { return rule_.deadline() != deadline; });
  }
}

}  // namespace velkor::desktop
