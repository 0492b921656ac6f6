#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "pkg/exec/exec.h"
#include "pkg/log/log.h"
#include "pkg/process/process.h"
#include "tests/support/harness.h"

namespace qox::exec::exec_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::TempDir;
using qox::testing::WriteAll;

void MakeScript(const fs::path& p, const std::string& body) {
  WriteAll(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(Exec, ShellLineReachesShellAsOneArgument) {
  const std::string line = R"(printf '[%s]' "it's \"quoted\"  with  blanks" 'and $HOME not expanded')";
  auto cmd = ShellCommand(runctx::Background(), line);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Args, (std::vector<std::string>{"/bin/sh", "-c", line}));
  auto out = cmd->Output();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, R"([it's "quoted"  with  blanks][and $HOME not expanded])");

  // Assignment then a program in one line: the program sees the variable.
  auto two = ShellCommand(runctx::Background(), "export QOX_X='a b'; /bin/sh -c 'printf %s \"$QOX_X\"'");
  EXPECT_EQ(*two->Output(), "a b");
}

TEST(Exec, EnvDuplicatesAndPathOptions) {
  TempDir dir;
  for (const char* d : {"one", "two"}) {
    fs::create_directories(dir.path() / d);
    MakeScript(dir.path() / d / "qox-probe", std::string("printf ") + d);
  }
  auto cmd = ShellCommand(runctx::Background(), "env | grep '^QOX_DUP='; qox-probe",
                          {WithEnvVars({"QOX_DUP=first", "QOX_OTHER=x", "QOX_DUP=last"}),
                           WithDirectoryInPath((dir.path() / "one").string()),
                           WithDirectoryInPath((dir.path() / "two").string())});
  ASSERT_TRUE(cmd);
  auto out = cmd->Output();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, "QOX_DUP=last\ntwo");

  // A bare program name is found on the command's own PATH.
  auto direct = Command(runctx::Background(), "qox-probe", {}, {WithDirectoryInPath((dir.path() / "one").string())});
  EXPECT_EQ(*direct->Output(), "one");

  auto plugin = Command(runctx::Background(), "qox-probe", {},
                        {WithPluginDirInPath(dir.path().string(), "p", "v1")});
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->Env.back(), AddDirToPath((dir.path() / "plugins/store/p/v1").string()));

  auto missing = Command(runctx::Background(), "qox-no-such-program", {});
  Err err = missing->Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exec: \"qox-no-such-program\": executable file not found in $PATH");
}

TEST(Exec, WorkingDirectoryStatusAndInput) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  auto pwd = Command(runctx::Background(), "pwd", {}, {WithPWD((dir.path() / "a" / "b" / ".." / ".").string())});
  EXPECT_EQ(pwd->Dir, (dir.path() / "a").string());
  EXPECT_EQ(*pwd->Output(), (dir.path() / "a").string() + "\n");

  auto fail = ShellCommand(runctx::Background(), "echo out; echo err >&2; exit 3");
  std::ostringstream out, errs;
  fail->Stdout = Output::ToStream(out);
  fail->Stderr = Output::ToStream(errs);
  Err err = fail->Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exit status 3");
  ASSERT_NE(As<ExitError>(err), nullptr);
  EXPECT_EQ(out.str(), "out\n");
  EXPECT_EQ(errs.str(), "err\n");

  auto cat = Command(runctx::Background(), "cat", {});
  cat->Stdin = Input::Text(std::string(200000, 'x'));
  auto echoed = cat->Output();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->size(), 200000u);

  // A child that never reads its input does not break us.
  auto ignore = ShellCommand(runctx::Background(), "exit 0");
  ignore->Stdin = Input::Text(std::string(1 << 20, 'y'));
  EXPECT_FALSE(ignore->Run());
}

TEST(Exec, CancellationEndsTheChild) {
  // Already cancelled: nothing starts.
  auto [done, cancelDone] = runctx::WithCancel(runctx::Background());
  cancelDone();
  auto never = Command(done, "sleep", {"30"});
  Err startErr = never->Start();
  ASSERT_TRUE(startErr);
  EXPECT_TRUE(Is(startErr, runctx::Canceled));

  // Cancelling a running child ends it and what it started in the background
  // (TERM, then KILL for what ignores TERM), even when that keeps the output
  // pipe open. As under a supervisor, we are not in a terminal's foreground.
  ASSERT_EQ(setpgid(0, 0), 0);
  for (const char* background : {"sleep 30 &", "(trap '' TERM; sleep 30) &"}) {
    auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
    int pidPipe[2];
    ASSERT_EQ(pipe2(pidPipe, O_CLOEXEC), 0);
    std::ostringstream errs;
    auto cmd = ShellCommand(ctx, std::string(background) + " echo $!; sleep 30");
    cmd->Stdout = Output::Fd(pidPipe[1]);
    cmd->Stderr = Output::ToStream(errs);
    ASSERT_FALSE(cmd->Start());
    close(pidPipe[1]);
    char buf[32] = {};
    ssize_t n = read(pidPipe[0], buf, sizeof buf - 1);
    close(pidPipe[0]);
    ASSERT_GT(n, 0);
    pid_t grandchild = static_cast<pid_t>(std::atoi(buf));
    ASSERT_GT(grandchild, 0);

    std::thread canceller([cancel = cancel] { cancel(); });
    Err err = cmd->Wait();
    canceller.join();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "signal: terminated");
    // Once Wait returns nothing of the child's group runs on (what is left is
    // at most a zombie waiting for init, or a process the KILL is reaching).
    EXPECT_TRUE(WaitForTerminations(std::chrono::seconds(10)));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::string stat = qox::testing::ReadAll("/proc/" + std::to_string(grandchild) + "/stat");
      gone = stat.empty() || stat.find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << background;
    if (!gone) kill(grandchild, SIGKILL);
  }

  // A deadline ends the child too.
  auto [timed, cancelTimed] = runctx::WithTimeout(runctx::Background(), std::chrono::milliseconds(100));
  auto slow = Command(timed, "sleep", {"30"});
  Err late = slow->Run();
  cancelTimed();
  ASSERT_TRUE(late);
  EXPECT_EQ(late.Message(), "signal: terminated");
}

// Reads lines from fd until count of them arrived or it ends.
std::vector<pid_t> ReadPids(int fd, size_t count) {
  std::string text;
  char buf[64];
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) pids.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
  return pids;
}

bool Ends(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::string stat = qox::testing::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A child that shares our process group (it shares our standard error, as a
// plugin does, or runs while we hold the terminal) is ended with every
// process below it: what its shell started in the background and the
// program it waits for in the foreground, which the shell's end alone would
// leave running.
TEST(Exec, CancellationEndsWhatAChildOfOurGroupStarted) {
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  int pidPipe[2];
  ASSERT_EQ(pipe2(pidPipe, O_CLOEXEC), 0);
  auto cmd = ShellCommand(ctx, "sleep 300 & echo $!; sh -c 'echo $$; exec sleep 300'; echo after");
  cmd->Stdout = Output::Fd(pidPipe[1]);
  cmd->Stderr = Output::Fd(2);
  ASSERT_FALSE(cmd->Start());
  close(pidPipe[1]);
  std::vector<pid_t> pids = ReadPids(pidPipe[0], 2);
  close(pidPipe[0]);
  ASSERT_EQ(pids.size(), 2u);

  std::thread canceller([cancel = cancel] { cancel(); });
  Err err = cmd->Wait();
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(WaitForTerminations(std::chrono::seconds(10)));
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    bool gone = Ends(pid);
    EXPECT_TRUE(gone) << pid;
    if (!gone) kill(pid, SIGKILL);
  }
}

// A child inside work that a KILL would cut (HoldKill) outlives the grace: the
// KILL waits while the predicate holds, and the interrupt's way out waits
// for that ending as for a cleanup. The child gets its extra descriptors as
// 3 and 4, here to wait for a word from the predicate and to say it is ready.
TEST(Exec, HoldKillLetsTheChildFinish) {
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  int release[2], ready[2];
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  auto cmd = ShellCommand(ctx, "trap '' TERM; echo ready >&4; exec 4>&-; read line <&3; exit 7");
  std::ostringstream out;
  cmd->Stdout = Output::ToStream(out);
  cmd->ExtraFiles = {release[0], ready[1]};
  int asked = 0;
  bool cleanupPending = false;
  cmd->HoldKill = [&] {
    if (asked++ == 0) {
      cleanupPending = !process::WaitForCleanups(std::chrono::milliseconds(0));
      EXPECT_EQ(write(release[1], "go\n", 3), 3);
    }
    return true;
  };
  ASSERT_FALSE(cmd->Start());
  close(release[0]);
  close(ready[1]);
  EXPECT_EQ(ReadPids(ready[0], 1).size(), 1u);  // "ready"
  close(ready[0]);

  std::thread canceller([cancel = cancel] { cancel(); });
  Err err = cmd->Wait();
  canceller.join();
  close(release[1]);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exit status 7");
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(cleanupPending);
  EXPECT_TRUE(process::WaitForCleanups(std::chrono::milliseconds(0)));
}

// A hold that never lets go (a child that keeps reporting progress) ends
// at its limit: the KILL goes out after all, and the command says so once.
TEST(Exec, HoldKillHasALimit) {
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  auto cmd = ShellCommand(ctx, "trap '' TERM; echo ready >&3; exec 3>&-; sleep 30; exit 7");
  cmd->ExtraFiles = {ready[1]};
  int asked = 0, said = 0;
  cmd->HoldKill = [&] { return ++asked > 0; };
  cmd->HoldKillLimit = std::chrono::milliseconds(300);
  cmd->OnHoldKillLimit = [&] { ++said; };
  ASSERT_FALSE(cmd->Start());
  close(ready[1]);
  char word[6] = {};
  EXPECT_EQ(read(ready[0], word, 5), 5);
  close(ready[0]);

  const auto start = std::chrono::steady_clock::now();
  cancel();
  Err err = cmd->Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "signal: killed");
  EXPECT_GT(asked, 1);
  EXPECT_EQ(said, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(process::WaitForCleanups(std::chrono::milliseconds(0)));
}

// A child whose end someone else took (reaped behind our back) never reads
// as a success: how it ended is unknown.
TEST(Exec, ALostChildIsNoSuccess) {
  auto cmd = ShellCommand(runctx::Background(), "exit 3");
  ASSERT_TRUE(cmd);
  ASSERT_FALSE(cmd->Start());
  int status = 0;
  pid_t taken = waitpid(-1, &status, 0);
  ASSERT_GT(taken, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  Err err = cmd->Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "wait: " + ErrnoText(ECHILD));
}

TEST(Exec, LogEventRedactsValues) {
  auto sink = std::make_shared<log::StringSink>();
  auto logger = log::Logger::Json(sink);
  auto cmd = ShellCommand(runctx::Background(), "true",
                          {WithEnvVars({"QOX_TOKEN_VALUE=s3cr3t-value"}), WithPWD("/tmp/./x/.."),
                           WithLogEvent(logger.Debug())});
  ASSERT_TRUE(cmd);
  std::string line = sink->str();
  EXPECT_NE(line.find("Executing the command"), std::string::npos) << line;
  EXPECT_NE(line.find("QOX_TOKEN_VALUE=[REDACTED]"), std::string::npos) << line;
  EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("Command":"/bin/sh -c true")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("Dir":"/tmp")"), std::string::npos) << line;

  // Each argument is redacted before the line is joined: a header keeps its
  // place at its argument's start. The words are read as a command line: a
  // secret option's value as the next word is hidden.
  auto sink2 = std::make_shared<log::StringSink>();
  auto curl = Command(runctx::Background(), "curl",
                      {"-H", "x-api-key: k3y-exec1", "--token", "tk-exec2", "https://h/x"},
                      {WithLogEvent(log::Logger::Json(sink2).Debug())});
  ASSERT_TRUE(curl);
  EXPECT_NE(sink2->str().find(R"("Command":"curl -H x-api-key: [REDACTED] --token [REDACTED] https://h/x")"),
            std::string::npos)
      << sink2->str();
}

TEST(Exec, LookPathSkipsRelativeEntries) {
  TempDir dir;
  MakeScript(dir.path() / "tool", "true");
  auto found = LookPath("tool", "::relative:" + dir.path().string());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (dir.path() / "tool").string());
  // The working directory is never searched, even through an empty entry.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_FALSE(LookPath("tool", ":/nonexistent"));
  fs::current_path(old);
}

}  // namespace
}  // namespace qox::exec::exec_test
