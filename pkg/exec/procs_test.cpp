#include "pkg/exec/procs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/harness.h"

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
// start (the pid reused), parent (other than us) or session, and nothing is
// sent. The process is a grandchild, whose parent tells how it ended.
TEST(Procs, SignalOnlyReachesTheProcessThatWasRead) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      pause();
      _exit(0);
    }
    int status = 0;
    waitpid(grandchild, &status, 0);
    _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
  }
  std::optional<ProcEntry> read;
  for (int i = 0; i < 3000 && !read; ++i) {
    for (const ProcEntry& p : ReadProcesses()) {
      if (p.ppid == child) read = p;
    }
    if (!read) usleep(10000);
  }
  ASSERT_TRUE(read);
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
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not ended by the TERM: " << status;
  // Reaped, the pid is signalled no more.
  EXPECT_FALSE(ReadProcess(read->pid));
  Signal(*read, SIGKILL);
}

// Whether every process of list has ended (gone, or a zombie).
bool AllEnded(const std::vector<ProcEntry>& list) {
  return std::none_of(list.begin(), list.end(), [](const ProcEntry& p) {
    std::optional<ProcEntry> now = ReadProcess(p.pid);
    return now && now->start == p.start && now->live;
  });
}

template <class F>
bool PollFor(F&& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return false;
}

// A KILL for a tree of shells that ignore TERM, each waiting for its
// command: the whole tree is stopped before any of it is killed, so that no
// shell runs its next command (writes its marker) between its command's
// KILL and its own.
TEST(Procs, AKillStopsTheTreeFirst) {
  qox::testing::TempDir dir;
  // The markers' directory reaches the shells as a variable, whatever its path holds.
  const std::string line =
      "for i in 1 2 3 4 5 6 7 8 9 10; do sh -c 'trap \"\" TERM HUP INT; sleep 30; echo m > \"$MARKS/m$0\"' $i & done; wait";
  const std::string marks = "MARKS=" + dir.path().string();
  char* const env[] = {const_cast<char*>(marks.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t root = fork();
  ASSERT_GE(root, 0);
  if (root == 0) {
    execle("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr), env);
    _exit(127);
  }
  std::vector<ProcEntry> tree;
  // The root, ten shells and a sleep below each.
  EXPECT_TRUE(PollFor([&] { return (tree = Below(ReadProcesses(), {root})).size() == 21; })) << tree.size();
  SignalAll(tree, SIGKILL);
  EXPECT_TRUE(PollFor([&] { return AllEnded(tree); }));
  int status = 0;
  EXPECT_EQ(waitpid(root, &status, 0), root);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << e.path() << " written";
}

// A process whose parent ended after it was read, and which was handed to
// us (a child subreaper), is still the one read: it is signalled. Run in a
// process of its own, which becomes the subreaper.
TEST(Procs, SignalReachesAProcessHandedToUs) {
  pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) _exit(2);
    int pids[2], go[2];
    if (pipe(pids) != 0 || pipe(go) != 0) _exit(2);
    pid_t parent = fork();
    if (parent == 0) {
      pid_t child = fork();
      if (child == 0) {
        for (;;) pause();
      }
      (void)!write(pids[1], &child, sizeof child);
      char c;
      (void)!read(go[0], &c, 1);
      _exit(0);
    }
    pid_t child = 0;
    if (read(pids[0], &child, sizeof child) != sizeof child) _exit(2);
    std::optional<ProcEntry> read = ReadProcess(child);
    if (!read || read->ppid != parent) _exit(2);
    (void)!write(go[1], "x", 1);
    waitpid(parent, nullptr, 0);
    Signal(*read, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
      usleep(10000);
    }
    kill(child, SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the signal did not reach it; 2: the set-up failed";
}

}  // namespace
}  // namespace qox::exec::procs::procs_test
