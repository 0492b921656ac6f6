// Ending the process. Every way out of a run goes through Exit: the standard
// streams are flushed and the process ends at once, without running static
// destructors while a watcher thread may still be working.
//
// An interrupt, terminate or hang-up signal wins over every other ending:
// once one has arrived (or is waiting to be taken), Exit from any thread but
// the signal watcher waits for the watcher to end the process.
#pragma once

#include <signal.h>

#include <chrono>
#include <streambuf>

namespace qox::process {

[[noreturn]] void Exit(int code);

// Registers fn to run when the process ends through Exit, on every way out
// (the normal end, an error, a plugin's end, the signal watcher), once, in
// the order registered, before the streams are flushed. A hook must be quick
// and must not call Exit. At most a few hooks: registrations beyond a small
// fixed number are ignored.
void AtExit(void (*fn)());

// The signals that end a run as an interrupt does: SIGINT, SIGTERM and
// SIGHUP (the terminal closed, the SSH session dropped), all taken the same
// way. A SIGHUP ignored from the start (a run under nohup) is left out and
// stays ignored: blocked, it would still be queued and taken. Blocks them on
// the calling thread, before any other thread starts (threads inherit the
// mask), and returns the set for the signal watcher to wait on.
// Also ignores SIGPIPE (see OutputClosed); children get it back at its
// default action.
sigset_t BlockEndingSignals();

// Makes the process a child subreaper (Linux): a process below it whose
// parent ends is handed to it instead of to init, so that what a child
// started stays within reach after the child is gone. Call once at start,
// before any other thread starts: it blocks SIGCHLD on the calling thread
// and returns the set holding it, for the thread that reaps the orphans as
// they end (exec::ReapAdoptedOrphans) to wait on; an empty set when the
// process could not become one.
sigset_t AdoptOrphans();
// Whether AdoptOrphans made the process a subreaper.
bool AdoptsOrphans();

// The signal watcher: marks its thread and the arrival of a signal.
void BecomeSignalWatcher();
void MarkInterrupted();
// One of the ending signals has arrived: the signal watcher has taken it (it
// marks the run at once), or Interrupt was called. A flag read, cheap enough
// for every write to the run's streams; Exit also counts a signal still
// waiting to be taken.
bool Interrupted();
// Whether the calling thread is the signal watcher.
bool IsSignalWatcher();

// The run's standard output or error is a pipe whose reader has gone (a
// pager quit, `| head -c1`): a write to it failed with EPIPE. The process
// ignores SIGPIPE, so that such a write is never a sudden death that leaves
// a half-written project; it is a way out like a hang-up instead: the run is
// marked interrupted and the signal watcher is sent SIGINT, and what the run
// was writing is taken back (its PendingCleanups are waited for) before the
// process ends, without the interrupt's line. The UntilInterrupted buffers
// of the run's streams call it; only the first call counts. Without a
// signal watcher (a test of a package) only the mark is kept.
void OutputClosed();
// Whether the run's output was found closed (OutputClosed), and whether a
// PendingCleanup of the user's files was alive at that moment (TakingBack).
bool OutputWasClosed();
bool OutputClosedWhileCleaning();
// Ends the process as a write to a closed pipe ends a program that does not
// ignore SIGPIPE: by that signal, after the exit hooks. For a run whose
// output was cut with nothing to take back (a read-only command), so that
// the shell sees what it sees of any other filter.
[[noreturn]] void ExitBrokenPipe();

// Ends the run as an interrupt signal does, for an interrupt the process
// reads itself (Ctrl-C typed at a prompt, where the terminal sends no
// signal): the run is marked interrupted and the signal watcher is sent
// SIGINT, and ends the process. The caller goes on to unwind (what it
// holds as a PendingCleanup is waited for). Without a signal watcher (a
// test of a package) nothing happens.
void Interrupt();

// A stream's buffer that passes what is written on to dest until the run is
// being ended by an interrupt (a write that fails with EPIPE ends it, see
// OutputClosed, and is taken as written); from then on only the signal watcher and
// threads inside a KeptAfterInterrupt write through it, and what other
// threads write is dropped (taken as written). The run's standard output and
// error go through one, so that nothing the command's thread prints after the
// interrupt (a success line of work the interrupt broke off, a failure it
// caused) follows the interrupt's own line.
class UntilInterrupted final : public std::streambuf {
 public:
  explicit UntilInterrupted(std::streambuf* dest) : dest_(dest) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool Closed() const;
  bool PipeClosed();
  std::streambuf* dest_;
};

// While one lives, what the calling thread writes through an UntilInterrupted
// still goes out after an interrupt: for the writers that choose their lines
// themselves (the logger keeps warnings and what was undone), a child's
// output copied to the terminal (not a line of ours) and the spinner, which
// erases its frame. Nests.
class KeptAfterInterrupt {
 public:
  KeptAfterInterrupt();
  ~KeptAfterInterrupt();
  KeptAfterInterrupt(const KeptAfterInterrupt&) = delete;
  KeptAfterInterrupt& operator=(const KeptAfterInterrupt&) = delete;
};

// Work that must be seen through before the process ends, an interrupt
// included: removing a container this run started. While a PendingCleanup
// lives, the interrupt's way out waits for it (WaitForCleanups), so that the
// command's thread can finish the work on a context of its own that the
// interrupt does not cancel, within kCleanupLimit.
//
//   process::PendingCleanup cleanup;  // before the container can exist
//   ... bring it up, use it ...
//   remove it;                        // then cleanup goes out of scope
//
// A cleanup of the run's own files only (a temporary copy of a program it
// runs) is waited for alike, but leaves nothing of the user's to take back:
// a run whose output pipe is found closed meanwhile still ends by SIGPIPE
// (see OutputClosed).
class PendingCleanup {
 public:
  enum class Of {
    UsersFiles,  // takes back or finishes a change of the user's files
    OwnFiles,    // removes only what the run made for itself
  };
  explicit PendingCleanup(Of of = Of::UsersFiles);
  ~PendingCleanup();
  PendingCleanup(const PendingCleanup&) = delete;
  PendingCleanup& operator=(const PendingCleanup&) = delete;

 private:
  Of of_;
};

// How long a cleanup may go without moving on, and so how long an
// interrupted run waits for the cleanups in flight once none moves on.
inline constexpr std::chrono::seconds kCleanupLimit{30};

// Says that a cleanup in flight moved on (a file put back, a path removed):
// the wait for the cleanups counts its limit again from here, so that a long
// cleanup that keeps moving on is seen through. Cheap: call it per path.
void CleanupProgressed();

// Whether a PendingCleanup is alive now.
bool CleanupsPending();
// Whether a PendingCleanup of the user's files is alive now: a run being
// ended then has something to take back.
bool TakingBack();

// Waits until no PendingCleanup is alive; gives up once none has moved on
// (CleanupProgressed) for limit. True when none is alive.
bool WaitForCleanups(std::chrono::milliseconds limit);

}  // namespace qox::process
