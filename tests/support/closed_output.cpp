/*
 * Spawns a program with its standard output going into a pipe whose reading end closes early,
 * waits for it, and reports how it ended. A reader thread plays head -c N. The parent closes its
 * own write end right after the spawn, so the reader sees end of file once the child is done.
 */
#include "tests/support/closed_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace qox::testing {

PipeRun RunWithClosedOutput(const Sandbox& box, const std::vector<std::string>& args, bool bothClosed,
                            size_t readFirst, const std::string& program) {
  int p[2];
  // Close-on-exec keeps the child from inheriting the read end, which would hold the pipe open.
  // The dup2 copies on descriptors 1 and 2 survive exec.
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  // `| head -c N`: the reader takes the first N bytes and goes.
  std::thread reader;
  if (readFirst == 0) {
    ::close(p[0]);
  } else {
    reader = std::thread([fd = p[0], readFirst] {
      char buf[256];
      size_t got = 0;
      while (got < readFirst) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, readFirst - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  const fs::path errFile = box.home() / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  if (bothClosed) {
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addchdir_np(&fa, box.work().c_str());
  std::vector<std::string> argv = {program.empty() ? QoxBinary() : program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = SpawnAsFromShell(argv, box.Environment(), fa, false);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  PipeRun r;
  EXPECT_GT(pid, 0);
  // The write end is already closed here, so the reader thread ends on end of file and the join
  // returns.
  if (pid <= 0) {
    if (reader.joinable()) reader.join();
    return r;
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (reader.joinable()) reader.join();
  // A child killed by SIGPIPE (13) reports 141.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (!bothClosed) r.err = ReadAll(errFile);
  return r;
}

}  // namespace qox::testing
