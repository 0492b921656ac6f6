// The run's cancellation: a copyable handle that child processes, HTTP calls
// and background loops watch. Cancelling a context cancels every context
// derived from it.
//
//   auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
//   ... hand ctx to work ...; cancel();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/errs/errs.h"

namespace qox::runctx {

// "context canceled" and "context deadline exceeded", compared by identity.
extern const Err Canceled;
extern const Err DeadlineExceeded;

class Context {
 public:
  // A context that is never cancelled.
  Context();

  // True once the context is cancelled or past its deadline.
  bool Done() const;
  // Canceled, DeadlineExceeded, or an empty error while the context runs.
  Err Error() const;
  // Blocks until done or the time passes; returns Done().
  bool WaitFor(std::chrono::milliseconds d) const;
  void Wait() const;
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;

  // Runs fn (once) when the context is cancelled (not when a deadline passes:
  // waiters see that through Done and WaitFor); at once when already cancelled.
  // The returned id removes the callback.
  uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(uint64_t id) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, std::chrono::milliseconds d);
  std::shared_ptr<State> s_;
};

Context Background();
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, std::chrono::milliseconds d);

}  // namespace qox::runctx
