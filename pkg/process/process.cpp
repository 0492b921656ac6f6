#include "pkg/process/process.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace qox::process {

namespace {
std::atomic<bool> interrupted{false};
thread_local bool isWatcher = false;
}  // namespace

void BecomeSignalWatcher() { isWatcher = true; }
void MarkInterrupted() { interrupted = true; }

bool Interrupted() {
  if (interrupted) return true;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

void Exit(int code) {
  if (!isWatcher && Interrupted()) {
    // The watcher is ending the run; it reports the interrupt and exits.
    for (;;) pause();
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace qox::process
