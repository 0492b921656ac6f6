// The processes of the system as /proc shows them, for ending what a child
// left behind: read, walked from their parents, and signalled only while
// still the process that was read.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace qox::exec::procs {

struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long long start = 0;  // clock ticks after boot: tells a reused pid apart
  bool live = false;             // neither a zombie nor dead
};

// Every process of the system, from one pass over /proc.
std::vector<ProcEntry> ReadProcesses();
// The process pid as it is now; nothing when there is none.
std::optional<ProcEntry> ReadProcess(pid_t pid);

// The processes below the roots, the roots included, found by their parents,
// deepest first: a process comes before its parent, so that signalling them
// in this order reaches each before its parent's end hands it on.
std::vector<ProcEntry> Below(const std::vector<ProcEntry>& procs, const std::vector<pid_t>& roots);

// Sends sig to the process p describes through a pidfd, opened first and
// then checked against /proc: the process must still have p's session and
// start, and p's parent or us (its parent ended since, and handed it to us
// as a child subreaper). A pid that was reaped and reused is never
// signalled. Never throws. (The system calls are made directly: the C
// library's header declares its wrappers without C linkage.)
void Signal(const ProcEntry& p, int sig) noexcept;

// Stops each process of a list (each as Signal does) for as long as it
// lives, and continues each again when it goes, on every way out.
class Stopped {
 public:
  explicit Stopped(const std::vector<ProcEntry>& list);
  ~Stopped();
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  const std::vector<ProcEntry>& list_;
};

// Sends sig to each process of list (each as Signal does), in its order.
// An ending signal, KILL included, is sent while all of them are stopped,
// then those left are continued: none runs a step of its own between its
// child's end and its own signal (a shell whose command was ended would run
// its next one).
void SignalAll(const std::vector<ProcEntry>& list, int sig);

}  // namespace qox::exec::procs
