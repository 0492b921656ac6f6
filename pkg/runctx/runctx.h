// The run's cancellation: a context that is cancelled once (by an interrupt,
// a terminate signal or the end of the run) and tells everything bound to it.
// Child processes, waits and loops take a Context and stop when it is done.
//
//   auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
//   auto reg = ctx.OnCancel([pid] { kill(pid, SIGKILL); });
//   ...
//   cancel();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "pkg/errs/errs.h"

namespace qox::runctx {

// The error of a cancelled context: "context canceled". Made once; compare
// with Is.
Err Canceled();

namespace detail {
struct State;
}

// Keeps a callback registered while it lives. Destroying it unregisters the
// callback and, when the callback is running on another thread, waits for it
// to finish, so that nothing it uses goes away under it.
class [[nodiscard]] Registration {
 public:
  Registration() = default;
  Registration(Registration&& o) noexcept;
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();
  void Reset();

 private:
  friend class Context;
  Registration(std::shared_ptr<detail::State> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<detail::State> state_;
  uint64_t id_ = 0;
};

// A cheap, copyable handle; copies share one state. A default-made context
// is never cancelled (the same as Background()).
class Context {
 public:
  Context() = default;

  // Whether the context has been cancelled.
  bool Done() const;
  // Canceled() once done, else an empty error.
  Err Error() const;
  // Blocks until the context is cancelled or the time has passed; true when
  // it was cancelled.
  bool WaitFor(std::chrono::milliseconds d) const;
  // Runs fn once when the context is cancelled (at once, on this thread, when
  // it already is). Callbacks run on the thread that cancels; they must be
  // short and must not block.
  Registration OnCancel(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  explicit Context(std::shared_ptr<detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State> state_;
  // A child keeps its link to the parent alive with it.
  std::shared_ptr<Registration> parentLink_;
};

// The context that is never cancelled.
Context Background();

// A child of parent and the function that cancels it. Cancelling the parent
// cancels the child; cancelling the child leaves the parent alone. Cancelling
// twice is harmless.
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);

}  // namespace qox::runctx
