#include "pkg/process/process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qox::process {

namespace {
std::atomic<bool> interrupted{false};
thread_local bool isWatcher = false;
std::atomic<bool> watching{false};  // a signal watcher has started
std::atomic<bool> adopting{false};  // a child subreaper
thread_local int keptDepth = 0;     // KeptAfterInterrupt scopes on this thread
std::atomic<bool> outputClosed{false};  // a write to our output found its pipe closed
std::atomic<bool> closedWhileCleaning{false};  // ... while a PendingCleanup of the user's files was alive
thread_local bool exiting = false;      // this thread is in Exit: its own flush is the last

// Exit hooks: a fixed table, so that registering and running take no lock.
constexpr int kMaxHooks = 8;
std::atomic<void (*)()> hooks[kMaxHooks];
std::atomic<int> hookCount{0};
std::atomic<bool> hooksRun{false};

// Cleanups in flight.
std::mutex cleanupMu;
std::condition_variable cleanupCv;
int cleanupCount = 0;
int takingBackCount = 0;  // those of the user's files
std::atomic<std::chrono::steady_clock::rep> cleanupProgress{0};  // when a cleanup last moved on (steady clock)

void RunHooks() {
  if (hooksRun.exchange(true)) return;
  int n = std::min(hookCount.load(), kMaxHooks);
  for (int i = 0; i < n; ++i)
    if (auto fn = hooks[i].load()) fn();
}
}  // namespace

void AtExit(void (*fn)()) {
  int i = hookCount.fetch_add(1);
  if (i < kMaxHooks) hooks[i].store(fn);
}

sigset_t AdoptOrphans() {
  sigset_t set;
  sigemptyset(&set);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return set;
  adopting = true;
  // Blocked in every thread, an orphan's end stays pending for the reaper's
  // sigwait instead of being discarded by a thread that has it unblocked.
  sigaddset(&set, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}
bool AdoptsOrphans() { return adopting; }

KeptAfterInterrupt::KeptAfterInterrupt() { ++keptDepth; }
KeptAfterInterrupt::~KeptAfterInterrupt() { --keptDepth; }

void BecomeSignalWatcher() {
  isWatcher = true;
  watching = true;
}
void MarkInterrupted() { interrupted = true; }
bool IsSignalWatcher() { return isWatcher; }

void Interrupt() {
  if (!watching) return;
  interrupted = true;
  ::kill(::getpid(), SIGINT);
}

sigset_t BlockEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed output pipe is taken as an EPIPE, never as a sudden death.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction hup {};
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

bool Interrupted() { return interrupted; }

void OutputClosed() {
  if (outputClosed.exchange(true)) return;
  if (TakingBack()) closedWhileCleaning = true;
  // The watcher, and a thread already on its way out, end the process
  // themselves; an interrupt that came first is ending the run already.
  if (!watching || isWatcher || exiting) return;
  if (interrupted.exchange(true)) return;
  ::kill(::getpid(), SIGINT);
}

bool OutputWasClosed() { return outputClosed; }
bool OutputClosedWhileCleaning() { return closedWhileCleaning; }

namespace {
// An ending signal has arrived and waits for the watcher to take it.
bool EndingSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  // A SIGHUP is pending only while blocked, that is while watched.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&pending, sig) == 1) return true;
  return false;
}
}  // namespace

PendingCleanup::PendingCleanup(Of of) : of_(of) {
  std::lock_guard lock(cleanupMu);
  ++cleanupCount;
  if (of_ == Of::UsersFiles) ++takingBackCount;
}

PendingCleanup::~PendingCleanup() {
  {
    std::lock_guard lock(cleanupMu);
    --cleanupCount;
    if (of_ == Of::UsersFiles) --takingBackCount;
  }
  cleanupCv.notify_all();
}

void CleanupProgressed() {
  cleanupProgress.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool CleanupsPending() {
  std::lock_guard lock(cleanupMu);
  return cleanupCount > 0;
}

bool TakingBack() {
  std::lock_guard lock(cleanupMu);
  return takingBackCount > 0;
}

bool WaitForCleanups(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(cleanupMu);
  for (auto deadline = Clock::now() + limit;;) {
    if (cleanupCv.wait_until(lock, deadline, [] { return cleanupCount == 0; })) return true;
    const Clock::time_point moved{Clock::duration(cleanupProgress.load(std::memory_order_relaxed))};
    if (moved + limit <= Clock::now()) return false;
    deadline = moved + limit;
  }
}

bool UntilInterrupted::Closed() const { return keptDepth == 0 && !IsSignalWatcher() && Interrupted(); }

// A write to dest failed: when its pipe has no reader any more, the run
// ends (OutputClosed) and the write counts as done.
bool UntilInterrupted::PipeClosed() {
  if (errno != EPIPE) return false;
  OutputClosed();
  return true;
}

UntilInterrupted::int_type UntilInterrupted::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(ch) : ch;
  if (Closed()) return ch;
  errno = 0;
  int_type put = dest_->sputc(traits_type::to_char_type(ch));
  if (traits_type::eq_int_type(put, traits_type::eof()) && PipeClosed()) return ch;
  return put;
}

std::streamsize UntilInterrupted::xsputn(const char* s, std::streamsize n) {
  if (Closed()) return n;
  errno = 0;
  std::streamsize put = dest_->sputn(s, n);
  if (put < n && PipeClosed()) return n;
  return put;
}

int UntilInterrupted::sync() {
  errno = 0;
  int r = dest_->pubsync();
  if (r != 0 && PipeClosed()) return 0;
  return r;
}

void Exit(int code) {
  if (!isWatcher && (Interrupted() || EndingSignalPending())) {
    // The watcher is ending the run; it reports the interrupt and exits.
    for (;;) pause();
  }
  exiting = true;
  const bool cutBefore = outputClosed;
  RunHooks();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // A run that ended well, whose last output found the pipe closed, ends as
  // one cut off mid-run with nothing to take back does.
  if (code == 0 && !cutBefore && outputClosed && !isWatcher) ExitBrokenPipe();
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check a sanitized build runs at a normal exit: it
  // runs here (and ends the process with the sanitizer's status on a leak).
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

void ExitBrokenPipe() {
  exiting = true;
  RunHooks();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGPIPE);
  ::_exit(1);  // not reached: the signal ends the process
}

}  // namespace qox::process
