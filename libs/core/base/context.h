// Cancellation contexts: a tree of cancellation scopes with an optional
// deadline. Cancelling a context cancels every context derived from it; a
// long operation takes `const Context&` and checks `err()` between steps.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace velkor {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline.
  static Context background();

  // A child that is cancelled when this one is, or when `cancel()` is called on it.
  Context withCancel() const;
  // A child that also ends when `timeout` has passed ("context deadline exceeded").
  Context withTimeout(Clock::duration timeout) const;
  Context withDeadline(Clock::time_point deadline) const;

  // Cancels this context and its children. The first reason wins; later calls do nothing.
  void cancel() const;

  // True once cancelled (directly, through a parent, or by the deadline).
  bool done() const { return err().has_value(); }
  // Why the context ended: "context canceled" (kind Cancelled) or
  // "context deadline exceeded" (kind DeadlineExceeded); empty while it runs.
  std::optional<Error> err() const;

  // The earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> deadline() const;
  // A token that is signalled when the context is cancelled (not by the deadline
  // alone: waiters combine it with `deadline()`).
  std::stop_token stopToken() const;

  // Sleeps for `d` or until the context ends; returns false when it ended.
  bool sleepFor(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace velkor
