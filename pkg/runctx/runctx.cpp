#include "pkg/runctx/runctx.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qox::runctx {

Err Canceled() {
  static const Err err = NewError("context canceled");
  return err;
}

namespace detail {

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> cancelled{false};
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  // The callbacks taken out by Cancel and not yet finished.
  bool running = false;
  std::thread::id runner;

  void Cancel() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      if (cancelled.load()) return;
      cancelled.store(true);
      for (auto& [id, fn] : callbacks) fns.push_back(std::move(fn));
      callbacks.clear();
      running = true;
      runner = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& fn : fns) fn();
    {
      std::lock_guard lock(mu);
      running = false;
    }
    cv.notify_all();
  }

  void Unregister(uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id) > 0) return;
    // Already taken by Cancel: wait until it has run, unless this is the
    // cancelling thread itself (a callback dropping its own registration).
    if (runner == std::this_thread::get_id()) return;
    cv.wait(lock, [&] { return !running; });
  }
};

}  // namespace detail

Registration::Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Registration::~Registration() { Reset(); }

void Registration::Reset() {
  if (state_ && id_ != 0) state_->Unregister(id_);
  state_.reset();
  id_ = 0;
}

bool Context::Done() const { return state_ && state_->cancelled.load(); }

Err Context::Error() const { return Done() ? Canceled() : Err(); }

bool Context::WaitFor(std::chrono::milliseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->cancelled.load(); });
}

Registration Context::OnCancel(std::function<void()> fn) const {
  if (!state_) return Registration();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load()) {
      uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  fn();
  return Registration();
}

Context Background() { return Context(); }

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto state = std::make_shared<detail::State>();
  Context child(state);
  std::weak_ptr<detail::State> weak = state;
  child.parentLink_ = std::make_shared<Registration>(parent.OnCancel([weak] {
    if (auto s = weak.lock()) s->Cancel();
  }));
  return {child, [state] { state->Cancel(); }};
}

}  // namespace qox::runctx
