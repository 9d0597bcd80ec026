/*
 * Builds a tree of shared cancellation states, each with its own stop source and the earliest
 * deadline that applies to it. Deriving a context copies the parent's deadline and hooks a
 * callback onto the parent's stop source, so cancellation travels down the tree but not up.
 * Deadlines are not timers: err() compares the clock when asked, and sleepFor() shortens its own
 * wait to fit.
 */
#include "base/context.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/stop_wait.h"

namespace velkor {

struct Context::State {
  std::stop_source source;
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // effective: min of own and parents'
  // Forwards the parent's cancellation to this state's source.
  std::optional<std::stop_callback<std::function<void()>>> forward;
  bool isRoot = false;
};

Context Context::background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->isRoot = true;
    return s;
  }();
  return Context(root);
}

Context Context::withCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  std::weak_ptr<State> weak = s;
  // The callback holds the child weakly, since a strong pointer would make the state own itself
  // through forward and never be freed. If the parent is already cancelled, emplace runs the
  // callback at once and the child starts out cancelled.
  s->forward.emplace(state_->source.get_token(), std::function<void()>([weak] {
                       if (auto child = weak.lock()) child->source.request_stop();
                     }));
  return Context(std::move(s));
}

Context Context::withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

Context Context::withDeadline(Clock::time_point deadline) const {
  Context c = withCancel();
  // Only an earlier deadline replaces the inherited one, so a child never gets more time than its
  // parent.
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

void Context::cancel() const {
  // The background context is shared by everyone and can never end.
  if (!state_->isRoot) state_->source.request_stop();
}

std::optional<Error> Context::err() const {
  if (state_->source.stop_requested()) return Error("context canceled", ErrorKind::Cancelled);
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return Error("context deadline exceeded", ErrorKind::DeadlineExceeded);
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

std::stop_token Context::stopToken() const { return state_->source.get_token(); }

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  waitOrStopUntil(cv, lock, stopToken(), until, [] { return false; });
  return !done();
}

}  // namespace velkor
