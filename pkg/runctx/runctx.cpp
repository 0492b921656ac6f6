/*
 * Propagates cancellation through a tree of contexts whose handles share a State holding the first
 * error, an optional deadline and callbacks keyed by id. Cancel sets the error once, wakes waiters
 * and runs the callbacks. WithCancel hooks a child onto its parent through such a callback, so
 * cancelling a parent cascades down. A passed deadline is never stored: CurrentError compares it
 * with the clock on each query.
 */
#include "pkg/runctx/runctx.h"

namespace qox::runctx {

const Err Canceled = NewError("context canceled");
const Err DeadlineExceeded = NewError("context deadline exceeded");

struct Context::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Err err;  // set once
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  // Keeps the link to the parent so that the parent's callback can be removed.
  std::shared_ptr<State> parent;
  uint64_t parentCallback = 0;

  // Callbacks are swapped out under the lock but run after it is released, because a child's
  // callback locks the child's mutex. A second Cancel finds err set and runs nothing.
  void Cancel(const Err& why) {
    std::map<uint64_t, std::function<void()>> run;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
  }

  Err CurrentError() const {
    std::lock_guard lk(mu);
    if (err) return err;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return DeadlineExceeded;
    return {};
  }
};

Context::Context() : s_(std::make_shared<State>()) {}

Context Background() { return Context(); }

bool Context::Done() const { return static_cast<bool>(s_->CurrentError()); }
Err Context::Error() const { return s_->CurrentError(); }
std::optional<std::chrono::steady_clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock lk(s_->mu);
  auto until = std::chrono::steady_clock::now() + d;
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  // Sleeps until the requested time or the deadline, whichever comes first; nothing notifies the
  // condition variable when a deadline passes, so the timed wake-up is what notices it.
  s_->cv.wait_until(lk, until, [&] { return static_cast<bool>(s_->err); });
  lk.unlock();
  return Done();
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

uint64_t Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lk(s_->mu);
    if (!s_->err) {
      // Ids start at 1, so the 0 returned for an already cancelled context never names a callback.
      uint64_t id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnCancel(uint64_t id) const {
  std::lock_guard lk(s_->mu);
  s_->callbacks.erase(id);
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto child = std::make_shared<Context::State>();
  child->deadline = parent.s_->deadline;
  child->parent = parent.s_;
  std::weak_ptr<Context::State> weak = child;
  child->parentCallback = parent.OnCancel([weak, p = parent.s_.get()] {
    if (auto c = weak.lock()) c->Cancel(p->CurrentError() ? p->CurrentError() : Canceled);
  });
  auto cancel = [child] {
    child->Cancel(Canceled);
    if (child->parent && child->parentCallback) {
      std::lock_guard lk(child->parent->mu);
      child->parent->callbacks.erase(child->parentCallback);
    }
  };
  return {Context(child), cancel};
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, std::chrono::milliseconds d) {
  auto [ctx, cancel] = WithCancel(parent);
  auto until = std::chrono::steady_clock::now() + d;
  // Only tightens: a 10 s timeout under a parent due in 5 s keeps the 5 s deadline.
  if (!ctx.s_->deadline || until < *ctx.s_->deadline) ctx.s_->deadline = until;
  return {ctx, cancel};
}

}  // namespace qox::runctx
