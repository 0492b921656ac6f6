/*
 * Implements the helpers harness.h declares: temporary directories, file and log-line helpers, and
 * the spawning of qox or any other program under a chosen environment. Each TempDir registers its
 * path with the process that made it, so a death-test child can remove just its own before it
 * exits. RunProgram spawns through SpawnAsFromShell, which forwards the sanitizer options, then
 * feeds stdin and drains stdout and stderr in one poll loop until both close or the time limit
 * kills the child's whole process group. Sandbox builds on a TempDir: a home and a work directory
 * under it, and an environment that aims each outside service at a closed loopback port unless the
 * test's env overrides it.
 */
#include "tests/support/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace qox::testing {

namespace {

// Guards liveTempDirs, which the TempDir constructor and destructor and ExitDeathTestChild all
// reach, possibly from several threads.
std::mutex liveTempDirsMu;
// The TempDirs alive, with the process that made each: a child forked by a
// death test sees its parent's too, and must leave them.
std::vector<std::pair<fs::path, pid_t>> liveTempDirs;

// Every error lands in ec and is dropped, so removal never throws out of a destructor; a failed
// step ends the permission pass, and remove_all still takes what it can.
void RemoveTree(const fs::path& path) {
  std::error_code ec;
  // Make everything writable first so read-only fixtures go too.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "qox-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // canonical resolves any symbolic link in the temporary directory's path, so path_ is the
  // directory's real location.
  path_ = fs::canonical(tmpl);
  std::lock_guard lock(liveTempDirsMu);
  liveTempDirs.emplace_back(path_, getpid());
}

TempDir::~TempDir() {
  {
    std::lock_guard lock(liveTempDirsMu);
    // Matched by path alone: mkdtemp gives each live directory a distinct name.
    std::erase_if(liveTempDirs, [&](const auto& live) { return live.first == path_; });
  }
  // Removal runs outside the lock, so other threads making or dropping TempDirs are not held up by
  // a large tree.
  RemoveTree(path_);
}

void ExitDeathTestChild(int code) {
  {
    std::lock_guard lock(liveTempDirsMu);
    for (const auto& [path, maker] : liveTempDirs)
      if (maker == getpid()) RemoveTree(path);
  }
  // _Exit skips destructors and atexit handlers, so TempDir objects copied from the parent cannot
  // remove the parent's directories.
  std::_Exit(code);
}

std::string QoxBinary() { return QOX_BINARY; }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  // A missing or unreadable file inserts nothing, so the result is an empty string and no
  // exception.
  s << in.rdbuf();
  return s.str();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) {
    int err = errno;
    ADD_FAILURE() << "stat " << p << ": " << std::strerror(err);
    return 0;
  }
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_directory follows links: a link to a directory shows as "/" and is not descended into,
    // and a link to a file gives the target's content.
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : ReadAll(e.path());
  }
  return out;
}

std::map<std::string, std::string> RegularFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so the is_symlink test is what keeps links to files out.
    if (e.is_symlink() || !e.is_regular_file()) continue;
    out[fs::relative(e.path(), root).string()] = ReadAll(e.path());
  }
  return out;
}

void WriteAll(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ShellWord(const std::string& text) {
  std::string word = "'";
  // Each quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

void WriteProgram(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::create_directories(dir);
  WriteAll(dir / name, "#!/bin/sh\n" + body);
  chmod((dir / name).c_str(), 0755);
}

std::string Messages(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns plain-text lines into a discarded value, which is not an
    // object, so they are skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("message") && j["message"].is_string()) {
      out += j["message"].get<std::string>() + "\n";
    }
  }
  return out;
}

std::string LevelOf(const std::string& err, const std::string& message) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("message", "") == message) return j.value("level", "");
  }
  return "";
}

std::string LastMessage(const std::string& err) {
  std::string all = Messages(err);
  if (!all.empty()) all.pop_back();
  // The trailing newline is dropped first: "a\nb\n" gives "b"; one message "a\n" gives "a", since
  // npos + 1 wraps to 0; no messages give "".
  return all.substr(all.rfind('\n') + 1);
}

std::string HintLines(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("HINT ")) out += line + "\n";
  }
  return out;
}

void PassOnSanitizerOptions(std::map<std::string, std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* ours = std::getenv(name);
    if (ours == nullptr || *ours == '\0') continue;
    // The later of two settings holds: the test's own are kept where ours
    // say nothing.
    auto it = env.find(name);
    // A test's "detect_leaks=0" with ours "halt_on_error=1" gives
    // "detect_leaks=0:halt_on_error=1".
    env[name] = it == env.end() || it->second.empty() ? std::string(ours) : it->second + ":" + ours;
  }
  if (const char* plant = std::getenv("PLANTED_QOX"); plant != nullptr && *plant != '\0') {
    env["TRELVO_QOX_TEST_PLANT"] = plant;
  }
}

pid_t SpawnAsFromShell(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const posix_spawn_file_actions_t& fa, bool ownGroup) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // RunProgram sets SIGPIPE to ignored in this process, and an ignored disposition survives exec;
  // SETSIGDEF puts the default back in the child.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | (ownGroup ? POSIX_SPAWN_SETPGROUP : 0));
  // A process group of 0 makes the child's group id its own pid; it takes effect only when
  // SETPGROUP is among the flags.
  posix_spawnattr_setpgroup(&attr, 0);
  std::map<std::string, std::string> passed = env;
  PassOnSanitizerOptions(passed);
  std::vector<std::string> envs;
  for (const auto& [k, v] : passed) envs.push_back(k + "=" + v);
  std::vector<char*> cenv, cargv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // A copy because posix_spawnp takes mutable char pointers, which the const argv cannot give.
  std::vector<std::string> args = argv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -rc;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const fs::path& cwd, const std::string& input, std::chrono::seconds limit,
                     const std::function<void(pid_t)>& whileRunning) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these pipe ends out of any child; dup2 onto 0, 1 and 2 clears the flag on
  // the copies alone.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const pid_t pid = SpawnAsFromShell(argv, env, fa, true);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends at once: otherwise reads on out and err would never see end
  // of file, and writes to in would never fail once the child has gone.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(-pid));
  }

  std::thread watcher;
  // whileRunning is captured by reference, which holds because the thread is joined before
  // RunProgram returns.
  if (whileRunning) watcher = std::thread([&whileRunning, pid] { whileRunning(pid); });
  RunResult res;
  size_t written = 0;
  if (input.empty()) {
    // With no input the child sees end of file on its first read.
    close(in[1]);
    in[1] = -1;
  } else {
    // Non-blocking so a full pipe never stalls the loop that also drains the child's outputs.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  // Process-wide and left in place: a write to a child that has exited fails with EPIPE instead of
  // killing the test binary.
  signal(SIGPIPE, SIG_IGN);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    // The 200 ms timeout lets the deadline be checked even while the child is silent.
    int n = poll(fds.data(), fds.size(), 200);
    if (std::chrono::steady_clock::now() > deadline) {
      // The child leads its own group, so the negative pid kills its descendants too; output read
      // so far stays in res.
      kill(-pid, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write, EPIPE included, abandons the rest of the input and closes the pipe so
        // the loop stops polling it.
        if (w < 0 || written >= input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r <= 0) {
        // End of file and read errors both count as the stream closing; poll's POLLHUP also lands
        // here, as read then returns 0.
        if (p.fd == out[0]) outOpen = false; else errOpen = false;
        continue;
      }
      (p.fd == out[0] ? res.out : res.err).append(buf, static_cast<size_t>(r));
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (watcher.joinable()) watcher.join();
  // A child killed by SIGKILL (signal 9) gives 137, as a shell reports it.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return res;
}

// root_ is declared before home_ and work_, so its path already exists when these initializers
// run.
Sandbox::Sandbox() : home_(root_.path() / "home"), work_(root_.path() / "work") {
  fs::create_directories(home_);
  fs::create_directories(work_);
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const std::string& input) const {
  return RunIn(work_, args, input);
}

void Git(const fs::path& home, const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir.string()});
  // git gets only this environment, not a Sandbox's, and the default 120 s limit; a failure
  // records a test failure but the test goes on.
  RunResult r = RunProgram(args,
                           {{"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"},
                            {"HOME", home.string()},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"GIT_AUTHOR_NAME", "t"},
                            {"GIT_AUTHOR_EMAIL", "t@example.test"},
                            {"GIT_COMMITTER_NAME", "t"},
                            {"GIT_COMMITTER_EMAIL", "t@example.test"}},
                           dir);
  if (r.status != 0) {
    ADD_FAILURE() << ::testing::PrintToString(args) << ": exit status " << r.status << "\n" << r.out << r.err;
  }
}

std::map<std::string, std::string> Sandbox::Environment() const {
  std::map<std::string, std::string> e;
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  // Walking backwards leaves path_prefix[0] first: prefix {a, b} gives "a:b:" followed by the
  // inherited PATH.
  for (auto it = path_prefix.rbegin(); it != path_prefix.rend(); ++it) path = it->string() + ":" + path;
  e["PATH"] = path;
  e["HOME"] = home_.string();
  e["TZ"] = "UTC";
  e["NO_COLOR"] = "1";
  // Nothing leaves a test unless the test points it at a fake: usage events
  // are off, and every outside service is a closed loopback port.
  e["TRELVO_QOX_ENABLE_TELEMETRY"] = "false";
  e["TRELVO_QOX_TELEMETRY_HOST"] = "http://127.0.0.1:9";
  e["TRELVO_QOX_RELEASE_LOCATION"] = "http://127.0.0.1:9";
  e["TRELVO_QOX_CRASH_REPORT_DSN"] = "http://key@127.0.0.1:9/1";
  e["TRELVO_QOX_CONTROL_PLANE_HOST"] = "http://127.0.0.1:9";
  e["TRELVO_QOX_PLUGIN_INDEX_URL"] = "file:///nonexistent-plugin-index";
  // Applied last, so a test's entry overrides any default above, such as a service host aimed at a
  // FakeServer's url.
  for (const auto& [k, v] : env) e[k] = v;
  return e;
}

RunResult Sandbox::RunIn(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv{QoxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, Environment(), cwd, input);
}

RunResult Sandbox::RunWhile(const std::vector<std::string>& args, const std::function<void(pid_t)>& whileRunning) const {
  std::vector<std::string> argv{QoxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A fixed working directory, no input and the standard 120 s limit.
  return RunProgram(argv, Environment(), work_, "", std::chrono::seconds(120), whileRunning);
}

// An absolute path is used as given, so WriteFile and ReadFile can reach outside work_, home() for
// one.
fs::path Sandbox::At(const fs::path& rel) const { return rel.is_absolute() ? rel : work_ / rel; }
void Sandbox::WriteFile(const fs::path& rel, const std::string& content) const { WriteAll(At(rel), content); }
std::string Sandbox::ReadFile(const fs::path& rel) const { return ReadAll(At(rel)); }

}  // namespace qox::testing
