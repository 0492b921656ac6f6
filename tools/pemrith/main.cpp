// qox-pemrith: the metadata tool that qox carries inside itself and runs for
// one command line at a time (see cli.h for the lines it knows).
//
// It ends with the qox that started it, and an interrupt, terminate or
// hang-up signal ends it without leaving a temporary or staged file behind:
// before its commit, with no file changed; during it, once every file is in
// place (qox, told that a commit is under way, waits for it).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/write.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/process/process.h"
#include "tools/pemrith/cli.h"
#include "tools/pemrith/commit_reports.h"

namespace {

// The signal the tool gets when the qox that started it ends: one of its
// own, not a terminate, which qox itself may send while it lives on. The
// thread that started the tool may end before the rest of qox does, so the
// tool's parent can still be qox when it arrives.
int ParentGoneSignal() { return SIGRTMIN + 1; }

// Waits for the first interrupt, terminate or hang-up signal (the parent's
// end arrives as one), removes what is being written and ends the process. A
// rename pass under way finishes first.
void SignalWatcher(sigset_t set) {
  qox::process::BecomeSignalWatcher();
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;
  if (sig == ParentGoneSignal()) {
    // qox ended outright: the project's lock it lent is the tool's alone now.
    qox::fsutil::LenderGone();
    sig = SIGTERM;
  }
  qox::process::MarkInterrupted();
  qox::fsutil::RemovePendingTempFiles();
  qox::fsutil::RemoveStagedFiles();
  qox::process::Exit(128 + sig);
}

// The tool ends when the qox that started it does. qox names itself in the
// environment; when it is gone already (the tool then belongs to another
// parent), the tool ends at once.
void FollowParent() {
  const char* expected = std::getenv(qox::pemrith::kParentEnv);
  if (!expected || !*expected) return;
  if (::prctl(PR_SET_PDEATHSIG, ParentGoneSignal()) != 0) return;
  if (std::to_string(::getppid()) != expected) qox::process::Exit(128 + SIGTERM);
}

// Changes the project under the lock qox holds for this run
// (pemrith::kLockFdEnv) rather than waiting for it; without one, the tool
// locks what it changes itself.
void BorrowProjectLock() {
  const char* value = std::getenv(qox::pemrith::kLockFdEnv);
  if (!value) return;
  std::string_view text = value;
  int fd = -1;
  if (std::from_chars(text.data(), text.data() + text.size(), fd).ptr != text.data() + text.size() || fd < 3) return;
  qox::fsutil::AdoptProjectLock(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // Interrupt, terminate and hang-up are taken by the watcher alone: block
  // them before any thread starts.
  sigset_t signals = qox::process::BlockEndingSignals();
  sigset_t parentGone;
  sigemptyset(&parentGone);
  sigaddset(&parentGone, ParentGoneSignal());
  pthread_sigmask(SIG_BLOCK, &parentGone, nullptr);
  sigaddset(&signals, ParentGoneSignal());
  std::thread(SignalWatcher, signals).detach();
  qox::process::AdoptOrphans();
  FollowParent();
  qox::pemrith::tool::ReportCommits();
  BorrowProjectLock();
#ifdef QOX_TEST_HOOKS
  qox::fsutil::detail::PauseWhenStaged();
  qox::fsutil::detail::SlowDisk();
  qox::pemrith::tool::detail::StallCommits();
#endif

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  qox::process::Exit(qox::pemrith::tool::Main(args, std::cout, std::cerr));
}
