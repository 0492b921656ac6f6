// What qox does with processes it did not start itself: the orphans handed
// to it (it is a child subreaper) are reaped as they end and ended with the
// run; a process it came with, or one that left for a session of its own,
// is left alone. Checked by pid through /proc.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::children_test {
namespace {

// The state letter of /proc/<pid>/stat and the parent: {0, 0} when there is
// no such process.
std::pair<char, pid_t> StateOf(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return {0, 0};
  return {stat[close + 2], static_cast<pid_t>(std::atoi(stat.c_str() + close + 4))};
}

bool Ended(pid_t pid) {
  char state = StateOf(pid).first;
  return state == 0 || state == 'Z' || state == 'X';
}

bool Lives(pid_t pid) { return !Ended(pid); }

// The children of parent, as the pid and state of each.
std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, char>> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    auto [state, ppid] = StateOf(pid);
    if (state != 0 && ppid == parent) out.push_back({pid, state});
  }
  return out;
}

// The pid a script wrote into file, once it has; 0 (and a failure of the
// test) when it never does.
pid_t PidIn(const fs::path& file) {
  pid_t pid = 0;
  if (!PollFor([&] {
        std::string text = ReadAll(file);
        if (text.empty() || text.back() != '\n') return false;
        pid = static_cast<pid_t>(std::atoi(text.c_str()));
        return true;
      }) || pid <= 0) {
    ADD_FAILURE() << file << " never held a pid";
    return 0;
  }
  return pid;
}

// Sends sig to the process pid, never to 0 or a negative pid (the test's
// own process group, or every process it may signal): a pid not found is 0.
void Signal(pid_t pid, int sig) {
  if (pid > 0) kill(pid, sig);
}

class Children : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
  }
  void TearDown() override {
    for (pid_t pid : leftovers) {
      if (pid > 0 && Lives(pid)) kill(pid, SIGKILL);
    }
  }
  // `qox run paint` runs line.
  void Script(const std::string& line) {
    fs::create_directories(box.At(".trelvo"));
    std::string quoted;
    for (char c : line) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default: {}\n"
                  "  scripts:\n    paint:\n      bash: '" + quoted + "'\n      powershell: Write-Host x\n");
  }
  fs::path File(const std::string& name) const { return box.home() / name; }
  // The file's path as one word of a shell script, whatever characters the
  // temporary directory's path holds.
  std::string Sh(const std::string& name) const { return ShellWord(File(name).string()); }

  Sandbox box;
  std::vector<pid_t> leftovers;  // killed at the end whatever happened
};

// A script that leaves 400 short-lived processes behind: each is handed to
// qox when its parent ends, and reaped by qox when it ends in turn, while the
// script still runs. No zombie stays under qox.
TEST_F(Children, OrphansAreReapedAsTheyEnd) {
  Script("for i in $(seq 400); do (sleep 0.01 &); done; echo $$ > " + Sh("script.pid") +
         "; while [ ! -e " + Sh("stop") + " ]; do sleep 0.05; done");
  std::vector<std::pair<pid_t, char>> left;
  RunResult r = box.RunWhile({"run", "paint"}, [&](pid_t qox) {
    pid_t script = PidIn(File("script.pid"));
    // Every orphan has ended by now but for a few just handed on: only the
    // script's shell (and what it runs) stays below qox.
    PollFor([&] {
      left = ChildrenOf(qox);
      return left.size() == 1 && left[0].first == script;
    });
    WriteAll(File("stop"), "");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(left.empty());
  size_t zombies = std::count_if(left.begin(), left.end(), [](const auto& c) { return c.second == 'Z'; });
  EXPECT_EQ(zombies, 0u);
  EXPECT_EQ(left.size(), 1u);
}

// A script that leaves a process holding its output, then 60 short-lived
// ones, and ends: the script stays unreaped until its output ends, and the
// orphans that end meanwhile are reaped all the same. What stays under qox
// is the script and the process that holds its output.
TEST_F(Children, OrphansAreReapedWhileTheScriptsOutputIsHeld) {
  Script("(sleep 120 & echo $! > " + Sh("held.pid") +
         "); for i in $(seq 60); do (sleep 0.2 &); done; exit 0");
  std::vector<std::pair<pid_t, char>> left;
  bool settled = false;
  RunResult r = box.RunWhile({"run", "paint"}, [&](pid_t qox) {
    pid_t held = PidIn(File("held.pid"));
    leftovers.push_back(held);
    // The script has ended (its shell is a zombie) and every orphan with it.
    settled = PollFor([&] {
      left = ChildrenOf(qox);
      return left.size() == 2 &&
             std::count_if(left.begin(), left.end(), [](const auto& c) { return c.second == 'Z'; }) == 1;
    });
    Signal(held, SIGKILL);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(settled) << left.size() << " children left, "
                       << std::count_if(left.begin(), left.end(), [](const auto& c) { return c.second == 'Z'; })
                       << " of them zombies";
}

// A process that came with qox is not ended by an interrupt that comes
// before qox has started anything: `auth login --pat` stopped while the
// control plane checks the token.
TEST_F(Children, AnInterruptBeforeAnyStartLeavesWhatCameWithQox) {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, done = false;
  FakeControlPlane cp;
  cp.OnRequest("GetUser", [&](const RecordedRequest&) {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    return CannedResponse::Data(FakeControlPlane::DefaultData("GetUser"));
  });
  cp.Start();
  box.env.merge(cp.Env());
  const std::string wrapper = "sleep 300 >/dev/null 2>&1 & echo $! > " + Sh("sidecar.pid") +
                              "; exec \"$0\" auth login --pat tok-new";
  pid_t sidecar = 0;
  RunResult r = RunProgram({"/bin/sh", "-c", wrapper, QoxBinary()}, box.Environment(), box.work(), "",
                           std::chrono::seconds(60), [&](pid_t qox) {
                             sidecar = PidIn(File("sidecar.pid"));
                             leftovers.push_back(sidecar);
                             std::unique_lock lock(mu);
                             if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return asked; })) kill(qox, SIGTERM);
                           });
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "Process interrupted. Terminating gracefully...")) << r.err;
  ASSERT_GT(sidecar, 0);
  EXPECT_TRUE(Lives(sidecar));
}

// An interrupt ends what the script left running, but not a process that
// came with qox (a wrapper started it, then exec'd qox), nor one that started
// a session of its own: neither is qox's to end.
TEST_F(Children, AnInterruptLeavesWhatCameWithQoxAndWhatLeftItsSession) {
  // The detached process writes its pid once in its own session.
  Script("sleep 300 & echo $! > " + Sh("background.pid") + "; setsid sh -c \"echo \\$\\$ > " +
         Sh("detached.pid") + "; exec sleep 300\" & wait");
  const std::string wrapper =
      "sleep 300 >/dev/null 2>&1 & echo $! > " + Sh("sidecar.pid") + "; exec \"$0\" run paint";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    for (const char* f : {"background.pid", "detached.pid", "sidecar.pid"}) fs::remove(File(f));
    pid_t sidecar = 0, detached = 0, background = 0;
    RunResult r = RunProgram({"/bin/sh", "-c", wrapper, QoxBinary()}, box.Environment(), box.work(), "",
                             std::chrono::seconds(60), [&](pid_t qox) {
                               sidecar = PidIn(File("sidecar.pid"));
                               background = PidIn(File("background.pid"));
                               detached = PidIn(File("detached.pid"));
                               leftovers.insert(leftovers.end(), {sidecar, detached, background});
                               kill(qox, sig);
                             });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Process interrupted. Terminating gracefully...")) << r.err;
    ASSERT_GT(sidecar, 0);
    ASSERT_GT(background, 0);
    ASSERT_GT(detached, 0);
    EXPECT_TRUE(PollFor([&] { return Ended(background); }));
    EXPECT_TRUE(Lives(sidecar));
    EXPECT_TRUE(Lives(detached));
  }
}

// A plugin runs on the run's context: an interrupt, terminate or hang-up
// sent to qox alone ends it with what it started, before either writes what
// it would have written.
TEST_F(Children, ASignalEndsAPluginAndWhatItStarted) {
  const fs::path bin = box.home() / ".qox" / "plugins" / "bin";
  WriteProgram(bin, "trelvo-hello",
               "(sleep 20; echo late > " + Sh("marker") + ") & echo $! > " + Sh("background.pid") +
                   "\necho $$ > " + Sh("plugin.pid") + "\nsleep 20\necho done > " + Sh("marker"));
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    for (const char* f : {"background.pid", "plugin.pid"}) fs::remove(File(f));
    pid_t plugin = 0, background = 0;
    RunResult r = box.RunWhile({"hello"}, [&](pid_t qox) {
      plugin = PidIn(File("plugin.pid"));
      background = PidIn(File("background.pid"));
      leftovers.insert(leftovers.end(), {plugin, background});
      kill(qox, sig);
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "Process interrupted. Terminating gracefully...")) << r.err;
    ASSERT_GT(plugin, 0);
    ASSERT_GT(background, 0);
    EXPECT_TRUE(Ended(plugin));
    EXPECT_TRUE(PollFor([&] { return Ended(background); }));
  }
  EXPECT_FALSE(fs::exists(File("marker"))) << ReadAll(File("marker"));
}

// A script that traps the signal ends well once qox passes it on; the
// spinner, stopped while the script ran, is not started again after the
// interrupt's line.
TEST_F(Children, NoSpinnerFrameFollowsTheInterrupt) {
  Script("trap \"exit 0\" TERM; echo $$ > " + Sh("script.pid") + "; while :; do sleep 0.05; done");
  PtyResult r = RunInPtyWhile(box, {"run", "paint"}, [&](const PtyControl& pty) {
    leftovers.push_back(PidIn(File("script.pid")));
    kill(pty.pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 1) << r.output;
  size_t line = r.output.find("Process interrupted. Terminating gracefully...");
  ASSERT_NE(line, std::string::npos) << r.output;
  const std::string after = r.output.substr(line);
  for (const char* frame : {"\u28FE", "\u28FD", "\u28FB", "\u28BF", "\u287F", "\u28DF", "\u28EF", "\u28F7"}) {
    EXPECT_FALSE(Has(after, frame)) << after;
  }
}

}  // namespace
}  // namespace qox::testing::children_test
