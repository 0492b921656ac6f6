#include "pkg/exec/procs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace qox::exec::procs::procs_test {
namespace {

// Listing a tree deepest first: each process comes before its parent, so
// that none is handed on before it is signalled. Processes outside the tree
// are left out, and a root that is not there adds nothing.
TEST(Procs, BelowListsTheDeepestFirst) {
  //   1 ─ 10 ─ 100 ─ 1000
  //     └ 11 ─ 110
  //   2 ─ 20          (not below a root)
  const std::vector<ProcEntry> table = {
      {.pid = 1, .ppid = 0},     {.pid = 10, .ppid = 1},  {.pid = 11, .ppid = 1},  {.pid = 100, .ppid = 10},
      {.pid = 1000, .ppid = 100}, {.pid = 110, .ppid = 11}, {.pid = 2, .ppid = 0}, {.pid = 20, .ppid = 2},
  };
  std::vector<ProcEntry> below = Below(table, {1, 99});
  std::vector<pid_t> pids;
  for (const ProcEntry& p : below) pids.push_back(p.pid);
  std::vector<pid_t> sorted = pids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<pid_t>{1, 10, 11, 100, 110, 1000}));
  auto at = [&](pid_t pid) { return std::find(pids.begin(), pids.end(), pid) - pids.begin(); };
  for (const ProcEntry& p : below) {
    if (p.pid != 1) {
      EXPECT_LT(at(p.pid), at(p.ppid)) << p.pid << " after its parent " << p.ppid;
    }
  }
  EXPECT_EQ(pids.front(), 1000);
  EXPECT_EQ(pids.back(), 1);
}

// A signal reaches the process only while it is still the one read: another
// start (the pid reused), parent or session, and nothing is sent.
TEST(Procs, SignalOnlyReachesTheProcessThatWasRead) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  std::optional<ProcEntry> read = ReadProcess(child);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ppid, getpid());
  EXPECT_EQ(read->session, getsid(0));
  EXPECT_TRUE(read->live);
  for (auto change : {+[](ProcEntry& p) { ++p.start; }, +[](ProcEntry& p) { ++p.ppid; },
                      +[](ProcEntry& p) { ++p.session; }}) {
    ProcEntry other = *read;
    change(other);
    Signal(other, SIGKILL);
  }
  // A KILL sent before would have ended it before this TERM.
  Signal(*read, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Reaped, the pid is signalled no more.
  EXPECT_FALSE(ReadProcess(child));
  Signal(*read, SIGKILL);
}

}  // namespace
}  // namespace qox::exec::procs::procs_test
