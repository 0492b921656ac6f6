// Runs the built qox as a user would: a fresh temporary HOME and working
// directory, TZ=UTC, NO_COLOR=1, and only the environment the test gives
// (and the sanitizers' options of the entry).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/types.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qox::testing {

namespace fs = std::filesystem;

// A directory of its own under TMPDIR, removed with everything in it when
// the object goes, or by ExitDeathTestChild.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable of this process until the object goes, then
// puts back what it was (or unsets it): a later test in the same binary
// finds the variable as the runner gave it, also after a failed assertion.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Ends a death test's child with code, first removing the directories its
// TempDirs made: a child of the thread-safe style runs the test again from
// its start, so it has directories of its own that no destructor removes.
[[noreturn]] void ExitDeathTestChild(int code);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with an argument vector, environment and working directory,
// feeding it the given standard input and capturing both outputs.
// whileRunning, when given, is called on a thread of its own with the child's
// process id (the child leads its own process group) while it runs.
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const fs::path& cwd, const std::string& input = "",
                     std::chrono::seconds limit = std::chrono::seconds(120),
                     const std::function<void(pid_t)>& whileRunning = {});

// Adds to env the sanitizers' options this process runs with (the entry
// runner's: where a report goes, the status a finding ends with, the leak
// check), after any the test gives, so that every sanitized program a test
// starts reports as the test binary does; and a fault planted in qox
// (PLANTED_QOX=ubsan|asan becomes TRELVO_QOX_TEST_PLANT), for the runner's
// own tests. Every program a test starts gets them (SpawnAsFromShell, the
// terminal of pty.h).
void PassOnSanitizerOptions(std::map<std::string, std::string>& env);

// Starts argv[0] (looked up on PATH) as from a shell, SIGPIPE at its default
// action whatever this process does with it, with the given environment;
// the file actions wire its descriptors and working directory. ownGroup
// makes it lead a process group of its own. Returns its process id, or the
// error number negated.
pid_t SpawnAsFromShell(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const posix_spawn_file_actions_t& fa, bool ownGroup);

// Runs "git -C dir ARGS" with HOME set to home, no system configuration and
// a fixed author and committer; a failure fails the test with git's output.
void Git(const fs::path& home, const fs::path& dir, std::vector<std::string> args);

// A user's world for one test: HOME, a working directory and the environment.
class Sandbox {
 public:
  Sandbox();
  const fs::path& home() const { return home_; }
  const fs::path& work() const { return work_; }
  // Extra environment for every run; an empty optional removes a variable.
  std::map<std::string, std::string> env;
  // Directories put first on PATH (a fake docker, for example).
  std::vector<fs::path> path_prefix;

  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  RunResult RunIn(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = "") const;
  // Runs qox and calls whileRunning with its process id meanwhile.
  RunResult RunWhile(const std::vector<std::string>& args, const std::function<void(pid_t)>& whileRunning) const;
  // The whole environment a run gets.
  std::map<std::string, std::string> Environment() const;

  // Files relative to the working directory (or absolute).
  void WriteFile(const fs::path& rel, const std::string& content) const;
  std::string ReadFile(const fs::path& rel) const;
  fs::path At(const fs::path& rel) const;

 private:
  TempDir root_;
  fs::path home_;
  fs::path work_;
};

std::string QoxBinary();
std::string ReadAll(const fs::path& p);
// Whether text holds part.
bool Has(const std::string& text, const std::string& part);
// The permission bits of the file at p; a file that cannot be read with stat
// fails the test (and gives 0).
unsigned ModeOf(const fs::path& p);
void WriteAll(const fs::path& p, const std::string& content);
// Every path under root with a file's content ("/" for a directory).
std::map<std::string, std::string> Tree(const fs::path& root);
// Every regular file under root with its content; links are not followed.
std::map<std::string, std::string> RegularFiles(const fs::path& root);
// text as one word of a shell script (single-quoted), whatever it holds: a
// path under TMPDIR may hold spaces.
std::string ShellWord(const std::string& text);
// Writes an executable shell script named name into dir (made when missing).
void WriteProgram(const fs::path& dir, const std::string& name, const std::string& body);

// Asks done every 10 ms until it holds, for at most 30 s: whether it did.
template <class F>
bool PollFor(F&& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The "message" of every JSON log line of a run's standard error, one per
// line.
std::string Messages(const std::string& err);
// The level of the first JSON log line whose message is message; "" when
// there is none.
std::string LevelOf(const std::string& err, const std::string& message);
// The last of them: the error's, when the run failed.
std::string LastMessage(const std::string& err);
// The "HINT ..." lines of a run's standard error, each with its line end.
std::string HintLines(const std::string& err);

}  // namespace qox::testing
