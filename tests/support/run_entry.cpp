// Runs one CTest entry and passes it only on the test binary's own proof
// that each of the entry's tests ran once and none failed:
//
//   qox-test-entry [--name=ENTRY] [--timeout=SECONDS] [--skipped-log=FILE]
//                  [--suppressions=FILE] [--runs-no-test | --program]
//                  BINARY ARGS...
//
// A gtest binary's entry (the default) is run twice. First the binary lists
// the tests the entry selects (--gtest_list_tests, a JSON listing); then it
// runs them, writing gtest's JSON report (--gtest_output=json:) and streaming
// gtest's events to this program (--gtest_stream_result_to, on loopback).
// The entry passes only when the binary exits 0, gtest's premature-exit file
// (TEST_PREMATURE_EXIT_FILE, made here and removed by gtest as RUN_ALL_TESTS
// returns) is gone, the report is there and whole, names every listed test as
// run with no failure (nor one outside the tests, in a global set-up, say),
// the events, read whole, show each listed test started and ended once by
// one run of the tests that ended once, and no failure that the report does
// not (a failure outside a test, or in a test the report shows passed; a
// part result of a suite's set-up or tear-down counts only when gtest's end
// of the suite says it failed, else it is a skip), and not every test was
// skipped. So a binary that exits 0 before or amid its tests, that ends
// with status 0 after a failure (an atexit handler or a
// static destructor calling _exit(0)), whose forked child returns into gtest
// and runs the rest a second time, or finishes the run while the parent
// fails, or whose global set-up skips every test fails its entry. Skipped
// and disabled tests are named on stdout and added to the --skipped-log file
// (scripts/test prints it after the run).
//
// --runs-no-test: a gtest binary in a mode that runs no test (the folder
// checks of tests/support/folder_main.cpp), which removes the premature-exit
// file itself as it finishes: it passes on status 0 with the file gone.
// --program: any program; it passes on status 0.
//
// Every entry runs with a known environment: gtest's own variables, the
// proxy variables, qox's settings (TRELVO_QOX_*), the colour variables and
// LD_PRELOAD a developer's shell may hold are removed, everything else
// (HOME, PATH, ...) is kept, TZ is UTC, the umask 022 and TMPDIR a
// directory of the entry's own (made under the shell's TMPDIR, or in /tmp
// when that path cannot be written in the sanitizers' options: one that
// holds both quotes and a space). What the entry leaves there fails it (a
// temporary file or directory that no way out of a test removed), and goes.
// The sanitizers' options are this program's alone (a developer's
// ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS are dropped): every process of
// the entry that a sanitizer stops (the binary, and whatever it runs with the
// options passed on: qox, the metadata tool, the helper programs) exits with
// a status no command uses (kSanitizerStatus) and writes its report into a
// directory of the entry's own; leaks are checked, less the library
// allocations of the suppression list (--suppressions). Any report there
// fails the entry, whatever the test made of the status, and is shown. The
// binary runs in a process group of its own, with this program as the
// reaper of whatever it starts: a process left running when it ends fails
// the entry, and it and every other is killed, as when the time limit
// (--timeout, 600 s by default) is reached, which names the entry and the
// test that was running.
// A TERM, INT or HUP sent here is passed on to the binary's group, and a
// signal that ends the binary ends this program the same way.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t group = 0;

void Forward(int sig) {
  if (group > 0) kill(-group, sig);
}

std::string entryName;

void Say(const std::string& text) { fprintf(stderr, "qox-test-entry: %s: %s\n", entryName.c_str(), text.c_str()); }

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What a developer's shell may hold that changes what a test sees: gtest's
// own settings (a filter, a repeat count, shards, an output file), the proxy
// variables, qox's settings, the sanitizers' options, the time zone, the
// colour switches (of qox, and of the programs a test runs, CTest's too) and
// a library preloaded into every program (which the address sanitizer's
// runtime, loaded first or not at all, refuses).
bool Removed(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"GTEST_", "TESTBRIDGE_", "TRELVO_QOX_"};
  static constexpr std::string_view kNames[] = {
      "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_INDEX", "TEST_TOTAL_SHARDS", "TEST_SHARD_STATUS_FILE",
      "XML_OUTPUT_FILE",          "http_proxy",       "https_proxy",       "HTTP_PROXY",
      "HTTPS_PROXY",              "ALL_PROXY",        "all_proxy",         "NO_PROXY",
      "no_proxy",                 "ftp_proxy",        "FTP_PROXY",         "ASAN_OPTIONS",
      "LSAN_OPTIONS",             "UBSAN_OPTIONS",    "TMPDIR",            "TZ",
      "NO_COLOR",                 "CLICOLOR",         "CLICOLOR_FORCE",    "FORCE_COLOR",
      "LD_PRELOAD"};
  for (auto p : kPrefixes)
    if (name.starts_with(p)) return true;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The status of a process a sanitizer stops: no command of qox or its tools
// exits with it, so it is never taken for an ordinary failure.
constexpr int kSanitizerStatus = 86;

// A value of a sanitizer's option as its parser reads it back: the options
// are split at spaces, tabs, line ends, commas and colons, and a value that
// starts with a quote ends at the next of the same quote, with no escape. So
// a value that holds a separator, or starts with a quote, is quoted with the
// quote it does not hold; one that holds both quotes and needs quoting
// cannot be written (false).
bool OptionValue(const std::string& value, std::string& written) {
  if (value.find_first_of(" ,:\t\n\r") == std::string::npos && !value.starts_with('"') &&
      !value.starts_with('\'')) {
    written = value;
  } else if (value.find('"') == std::string::npos) {
    written = "\"" + value + "\"";
  } else if (value.find('\'') == std::string::npos) {
    written = "'" + value + "'";
  } else {
    return false;
  }
  return true;
}

// The sanitizers' options of every process of the entry: each stops at its
// first finding with kSanitizerStatus and writes its report, named by the
// executable and its pid, into reports; leaks are looked for at the end of
// every process, less those the suppression list names. Both paths are
// ones OptionValue can write.
std::vector<std::string> SanitizerOptions(const std::string& reports, const std::string& suppressions) {
  std::string logPath, suppressionsValue;
  OptionValue(reports + "/report", logPath);
  OptionValue(suppressions, suppressionsValue);
  const std::string common =
      "exitcode=" + std::to_string(kSanitizerStatus) + ":log_path=" + logPath + ":log_exe_name=1";
  std::string lsan = common + ":detect_leaks=1:leak_check_at_exit=1:print_suppressions=0";
  if (!suppressions.empty()) lsan += ":suppressions=" + suppressionsValue;
  return {"ASAN_OPTIONS=" + common + ":detect_leaks=1:leak_check_at_exit=1:halt_on_error=1",
          "LSAN_OPTIONS=" + lsan, "UBSAN_OPTIONS=" + common + ":halt_on_error=1:print_stacktrace=1"};
}

std::vector<std::string> KnownEnvironment(const std::string& premature, const std::string& tmp,
                                          const std::vector<std::string>& sanitizers) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var = *e;
    std::string_view name = var.substr(0, var.find('='));
    if (!Removed(name)) env.emplace_back(var);
  }
  env.insert(env.end(), sanitizers.begin(), sanitizers.end());
  if (!premature.empty()) env.push_back("TEST_PREMATURE_EXIT_FILE=" + premature);
  env.push_back("TMPDIR=" + tmp);
  env.push_back("TZ=UTC");
  return env;
}

// The sanitizers' reports of the entry's processes, each shown with the
// program and the finding it names; whether there were any.
bool ShowReports(const std::string& reports) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(reports, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && fs::file_size(it->path(), ec) > 0) names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // "report.<executable>.<pid>"
    std::string program = name.substr(name.find('.') + 1), pid;
    if (size_t dot = program.rfind('.'); dot != std::string::npos) {
      pid = program.substr(dot + 1);
      program.resize(dot);
    }
    std::ifstream in(reports + "/" + name);
    std::vector<std::string> lines;
    std::string finding;
    for (std::string line; std::getline(in, line);) {
      // "==qox==123==ERROR: AddressSanitizer: ...", "file:line:col: runtime error: ..."
      if (finding.empty()) {
        if (size_t at = line.find("ERROR: "); at != std::string::npos) {
          finding = line.substr(at);
        } else if (line.find("runtime error: ") != std::string::npos) {
          finding = line;
        }
      }
      lines.push_back(std::move(line));
    }
    Say("a sanitizer stopped " + program + " (pid " + pid + "): " +
        (finding.empty() ? std::string("see its report") : finding) + "; its report:");
    constexpr size_t kMostLines = 120;
    for (size_t i = 0; i < lines.size() && i < kMostLines; ++i) fprintf(stderr, "  %s\n", lines[i].c_str());
    if (lines.size() > kMostLines) fprintf(stderr, "  ... (%zu lines in all)\n", lines.size());
    // Shown once: a later run of the entry's binary starts with none.
    fs::remove(reports + "/" + name, ec);
  }
  if (!names.empty()) {
    Say(std::to_string(names.size()) + " sanitizer report(s): the entry fails whatever its tests made of the status");
  }
  return !names.empty();
}

// The names of what is in dir, sorted.
std::vector<std::string> LeftIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes dir and everything in it, read-only parts included.
void RemoveTree(const std::string& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir, ec);
}

// gtest's event stream: one line an event, from each process that runs the
// tests (a forked child that returns into gtest writes on the same socket).
struct Events {
  std::vector<std::string> started;  // "Suite.Name" of each TestStart
  int ended = 0;                     // TestEnd events
  int programEnds = 0;               // TestProgramEnd events
  bool programPassed = true;
  std::string running;  // the test last started
  // Each TestPartResult but SUCCEED()'s (a failure, or a skip: the event
  // does not say which) with the test running on its connection, "" outside
  // a test; those of a suite's set-up or tear-down only when gtest's end of
  // the suite says it failed.
  std::vector<std::pair<std::string, std::string>> parts;
};

struct Connection {
  int fd;
  std::string buffer;
  std::string suite;
  std::string test;  // the test started and not yet ended
  bool inSuite = false;  // between a suite's start and its end
  // The part results outside any test within the open suite (its
  // SetUpTestSuite or TearDownTestSuite): gtest's end of the suite tells a
  // skip (the suite passed) from a failure (it failed).
  std::vector<std::string> suiteParts;
};

// The open suite's part results, as failures: its end said it failed, or
// never came.
void SuiteFailed(Connection& c, Events& events) {
  for (auto& part : c.suiteParts) events.parts.emplace_back("", std::move(part));
  c.suiteParts.clear();
}

// A field of an event, its %XX escapes undone.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        isxdigit(static_cast<unsigned char>(text[i + 1])) && isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void Event(Connection& c, std::string_view line, Events& events) {
  auto field = [&](std::string_view key) -> std::string {
    std::string k = std::string("&") + std::string(key) + "=";
    size_t at = line.find(k);
    if (at == std::string_view::npos) return "";
    at += k.size();
    return Unescaped(line.substr(at, line.find('&', at) - at));
  };
  if (line.starts_with("event=TestCaseStart&")) {
    c.suite = field("name");
    SuiteFailed(c, events);
    c.inSuite = true;
  } else if (line.starts_with("event=TestCaseEnd&")) {
    if (field("passed") == "1") c.suiteParts.clear();  // skips: the suite passed
    SuiteFailed(c, events);
    c.inSuite = false;
  } else if (line.starts_with("event=TestStart&")) {
    c.test = events.running = c.suite + "." + field("name");
    events.started.push_back(events.running);
  } else if (line.starts_with("event=TestEnd&")) {
    ++events.ended;
    c.test.clear();
  } else if (line.starts_with("event=TestPartResult&")) {
    // SUCCEED() records a part result too, whose message says so.
    const std::string message = field("message");
    if (message == "Succeeded" || message.starts_with("Succeeded\n")) return;
    std::string part = field("file") + ":" + field("line") + ": " + message;
    if (c.test.empty() && c.inSuite) {
      c.suiteParts.push_back(std::move(part));
    } else {
      events.parts.emplace_back(c.test, std::move(part));
    }
  } else if (line.starts_with("event=TestProgramEnd&")) {
    ++events.programEnds;
    if (field("passed") != "1") events.programPassed = false;
  }
}

// Reads what is there on a connection; false at its end.
bool Drain(Connection& c, Events& events) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = c.buffer.find('\n')) != std::string::npos) {
      Event(c, std::string_view(c.buffer).substr(0, nl), events);
      c.buffer.erase(0, nl + 1);
    }
  }
}

// The processes the binary left running, each with its name: those in its
// process group and those whose parent is this program (orphans reparented
// here: this program is their reaper), zombies aside.
std::map<pid_t, std::string> Left(pid_t pgid) {
  std::map<pid_t, std::string> left;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return left;
  while (dirent* d = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(d->d_name, &end, 10);
    if (end == d->d_name || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), paren = line.rfind(')');
    if (open == std::string::npos || paren == std::string::npos || paren < open) continue;
    std::istringstream rest(line.substr(paren + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (state == "Z" || state == "X" || pid == self) continue;
    if (ppid == self || pgrp == pgid) left[static_cast<pid_t>(pid)] = line.substr(open + 1, paren - open - 1);
  }
  closedir(proc);
  return left;
}

// Kills the binary's group and every process it left, and reaps them; the
// processes that were still running ("name (pid)"). A process that is on
// its way out as the binary ends (a test's child signalled and not waited
// for) is given a moment to go before it counts; after a time-out there is
// none.
std::vector<std::string> EndLeftovers(pid_t pgid, bool timedOut) {
  auto reap = [] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  };
  if (!timedOut) {
    const double moment = Now() + 1;
    for (reap(); !Left(pgid).empty() && Now() < moment; reap()) usleep(10000);
  }
  std::map<pid_t, std::string> ended;
  kill(-pgid, SIGKILL);
  const double giveUp = Now() + 10;
  for (;;) {
    reap();
    std::map<pid_t, std::string> left = Left(pgid);
    if (left.empty() || Now() > giveUp) break;
    for (const auto& [pid, name] : left) {
      if (kill(pid, SIGKILL) == 0) ended.emplace(pid, name);
    }
    usleep(10000);
  }
  reap();  // those that ended last
  std::vector<std::string> names;
  for (const auto& [pid, name] : ended) names.push_back(name + " (" + std::to_string(pid) + ")");
  return names;
}

std::string Names(const std::vector<std::string>& names, size_t most = 10);

struct Outcome {
  bool started = false;
  bool timedOut = false;
  int status = 0;
  std::vector<std::string> leftovers;  // the processes left running
  bool reports = false;                // a sanitizer's report is there
};

struct Run {
  std::vector<std::string> args;
  std::vector<std::string> env;
  bool quiet = false;    // the binary's stdout goes nowhere (a listing)
  int listen = -1;       // gtest's event stream, when wanted
  Events* events = nullptr;
  std::string reports;  // where the sanitizers write their reports
};

Outcome Start(const Run& run, double deadline) {
  Outcome out;
  std::vector<char*> argv, envp;
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : run.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    Say(std::string("fork: ") + strerror(errno));
    return out;
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
    // Modes a test expects of the files it makes are those of an ordinary
    // umask, whatever the developer's.
    umask(022);
    // A process group of its own cannot read a terminal.
    if (isatty(0)) {
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
    }
    if (run.quiet) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
    }
    if (run.listen >= 0) close(run.listen);
    execve(argv[0], argv.data(), envp.data());
    fprintf(stderr, "qox-test-entry: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  group = pid;
  out.started = true;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  std::vector<Connection> conns;
  bool exited = false;
  while (!exited) {
    std::vector<pollfd> fds;
    if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    if (run.listen >= 0) fds.push_back({run.listen, POLLIN, 0});
    for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    double left = deadline - Now();
    if (left <= 0) {
      out.timedOut = true;
      break;
    }
    // Without a pidfd (an old kernel) the binary's end is polled for.
    int wait = static_cast<int>(std::min(left * 1000, pidfd >= 0 ? 1000.0 : 50.0)) + 1;
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) {
      Say(std::string("poll: ") + strerror(errno));
      break;
    }
    if (run.listen >= 0) {
      for (;;) {
        int c = accept4(run.listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) break;
        conns.push_back({c, "", ""});
      }
    }
    for (auto it = conns.begin(); it != conns.end();) {
      if (!Drain(*it, *run.events)) {
        SuiteFailed(*it, *run.events);
        close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    pid_t w = waitpid(pid, &out.status, WNOHANG);
    if (w == pid) exited = true;
  }
  if (out.timedOut) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
    }
  }
  group = 0;
  out.leftovers = EndLeftovers(pid, out.timedOut);
  // What the binary and its children wrote before they ended.
  if (run.listen >= 0) {
    for (;;) {
      int c = accept4(run.listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) break;
      conns.push_back({c, "", ""});
    }
  }
  for (auto& c : conns) {
    Drain(c, *run.events);
    SuiteFailed(c, *run.events);
    close(c.fd);
  }
  if (pidfd >= 0) close(pidfd);
  out.reports = ShowReports(run.reports);
  return out;
}

// Says how the binary ended unless with status 0 and nothing left running
// and no sanitizer's report; the status to leave with.
int Ended(const Outcome& out, const std::string& binary, int timeout, const Events* events) {
  if (!out.leftovers.empty()) {
    Say(binary + " left " + std::to_string(out.leftovers.size()) + " process(es) running, now killed: " +
        Names(out.leftovers) + (out.timedOut ? "" : ": a test must end and wait for what it starts"));
  }
  if (out.timedOut) {
    std::string running = events != nullptr && !events->running.empty()
                              ? " (" + events->running + " was running)" : "";
    Say("did not finish within " + std::to_string(timeout) + " s" + running + ": " + binary +
        " and every process it started were killed");
    return 1;
  }
  if (WIFSIGNALED(out.status)) {
    int sig = WTERMSIG(out.status);
    Say(binary + " was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  const int status = WEXITSTATUS(out.status);
  if (status == kSanitizerStatus && !out.reports) {
    Say(binary + " exited with the sanitizers' status " + std::to_string(status) + ", but left no report");
  }
  if (status == 0 && (out.reports || !out.leftovers.empty())) return 1;
  return status;
}

struct Report {
  std::map<std::string, std::string> result;  // "Suite.Name" -> RUN/COMPLETED, SKIPPED, ...
  std::vector<std::string> failed;            // "Suite.Name: first failure"
  long failures = 0;                          // the report's own count
};

bool ReadJson(const std::string& path, nlohmann::json& json, std::string& why) {
  std::ifstream in(path);
  if (!in) {
    why = "is not there";
    return false;
  }
  try {
    json = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    why = std::string("is not whole: ") + e.what();
    return false;
  }
  if (!json.is_object() || !json.contains("testsuites") || !json["testsuites"].is_array()) {
    why = "is not whole: it has no \"testsuites\"";
    return false;
  }
  return true;
}

std::string Str(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// The tests the listing names: those that run, and the disabled ones
// (listed, never run).
std::vector<std::string> Listed(const nlohmann::json& listing, std::vector<std::string>& disabled) {
  std::vector<std::string> names;
  for (const auto& suite : listing["testsuites"]) {
    if (!suite.contains("testsuite") || !suite["testsuite"].is_array()) continue;
    for (const auto& test : suite["testsuite"]) {
      std::string name = Str(suite, "name") + "." + Str(test, "name");
      if (Str(suite, "name").starts_with("DISABLED_") || Str(test, "name").starts_with("DISABLED_")) {
        disabled.push_back(std::move(name));
      } else {
        names.push_back(std::move(name));
      }
    }
  }
  return names;
}

Report Results(const nlohmann::json& report) {
  Report r;
  if (report.contains("failures") && report["failures"].is_number()) r.failures = report["failures"].get<long>();
  for (const auto& suite : report["testsuites"]) {
    if (!suite.contains("testsuite") || !suite["testsuite"].is_array()) continue;
    for (const auto& test : suite["testsuite"]) {
      std::string name = Str(suite, "name") + "." + Str(test, "name");
      r.result[name] = Str(test, "status") + "/" + Str(test, "result");
      if (test.contains("failures") && test["failures"].is_array() && !test["failures"].empty()) {
        // "file:line" and the message's first two lines, as one.
        std::string first = Str(test["failures"][0], "failure");
        for (int line = 0; line < 2; ++line) {
          if (size_t nl = first.find('\n'); nl != std::string::npos) first.replace(nl, 1, ": ");
        }
        first = first.substr(0, std::min<size_t>(first.find('\n'), 300));
        r.failed.push_back((name == "NonTestSuiteFailure." ? std::string("outside any test") : name) + ": " + first);
      }
    }
  }
  return r;
}

std::string Names(const std::vector<std::string>& names, size_t most) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < most; ++i) text += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > most) text += ", ... (" + std::to_string(names.size()) + " in all)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int timeout = 600;
  std::string skippedLog, suppressions;
  bool runsNoTest = false, program = false;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--name=")) {
      entryName = arg.substr(7);
    } else if (arg.starts_with("--timeout=")) {
      timeout = atoi(argv[i] + 10);
    } else if (arg.starts_with("--skipped-log=")) {
      skippedLog = arg.substr(14);
    } else if (arg.starts_with("--suppressions=")) {
      suppressions = arg.substr(15);
    } else if (arg == "--runs-no-test") {
      runsNoTest = true;
    } else if (arg == "--program") {
      program = true;
    } else {
      break;
    }
  }
  if (i >= argc || timeout <= 0) {
    fprintf(stderr,
            "usage: qox-test-entry [--name=ENTRY] [--timeout=SECONDS] [--skipped-log=FILE] "
            "[--suppressions=FILE] [--runs-no-test | --program] BINARY ARGS...\n");
    return 2;
  }
  const std::string binary = argv[i];
  if (entryName.empty()) entryName = binary;
  std::vector<std::string> args(argv + i, argv + argc);

  // The entry's directory: its TMPDIR, the sanitizers' reports and gtest's
  // files. It is made under the shell's TMPDIR, unless that path cannot be
  // written in the sanitizers' options (one that holds both quotes and a
  // space, say): then in /tmp, so that neither the options nor the tests
  // meet such a path.
  const char* tmpdir = getenv("TMPDIR");
  std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", written;
  if (!OptionValue(base + "/qox-entry-XXXXXX/sanitizer/report", written)) base = "/tmp";
  std::string dir = base + "/qox-entry-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    Say("cannot make a directory in " + base + ": " + strerror(errno));
    return 2;
  }
  const std::string premature = dir + "/premature-exit", listingFile = dir + "/listing.json",
                    reportFile = dir + "/report.json", tmp = dir + "/tmp", reports = dir + "/sanitizer";
  auto cleanup = [&] {
    for (const auto& f : {premature, listingFile, reportFile}) unlink(f.c_str());
    RemoveTree(tmp);
    RemoveTree(reports);
    rmdir(dir.c_str());
  };
  if (mkdir(tmp.c_str(), 0700) != 0 || mkdir(reports.c_str(), 0700) != 0) {
    Say("cannot make the entry's TMPDIR " + tmp + " or its reports' directory: " + strerror(errno));
    cleanup();
    return 2;
  }
  if (!suppressions.empty() && access(suppressions.c_str(), R_OK) != 0) {
    Say("cannot read the suppression list " + suppressions + ": " + strerror(errno));
    cleanup();
    return 2;
  }
  if (!suppressions.empty() && !OptionValue(suppressions, written)) {
    Say("the suppression list's path " + suppressions +
        " holds both quotes and a separator, which the sanitizers' options cannot hold");
    cleanup();
    return 2;
  }
  const std::vector<std::string> sanitizers = SanitizerOptions(reports, suppressions);
  // What the binary left in its TMPDIR, as a problem of the entry ("" when
  // nothing).
  auto leftBehind = [&]() -> std::string {
    std::vector<std::string> left = LeftIn(tmp);
    if (left.empty()) return "";
    return "left " + Names(left, 5) + " in its TMPDIR: a temporary file or directory that nothing removed";
  };

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction forward {};
  forward.sa_handler = Forward;
  sigemptyset(&forward.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &forward, nullptr);
  const double deadline = Now() + timeout;

  if (program) {
    Outcome out = Start({args, KnownEnvironment("", tmp, sanitizers), false, -1, nullptr, reports}, deadline);
    const std::string left = leftBehind();
    cleanup();
    if (!out.started) return 2;
    if (int code = Ended(out, binary, timeout, nullptr); code != 0) return code;
    if (!left.empty()) {
      Say(binary + " " + left);
      return 1;
    }
    return 0;
  }

  auto makeMarker = [&] {
    int fd = open(premature.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  if (!makeMarker()) {
    Say("cannot make the premature-exit file " + premature + ": " + strerror(errno));
    cleanup();
    return 2;
  }
  const std::vector<std::string> env = KnownEnvironment(premature, tmp, sanitizers);
  auto unfinished = [&] { return access(premature.c_str(), F_OK) == 0; };
  const char* ranNoTest =
      "exited with status 0 before its tests finished: something called exit before RUN_ALL_TESTS returned "
      "(a static initializer, or a test body), so the tests after it never ran";

  if (runsNoTest) {
    Outcome out = Start({args, env, false, -1, nullptr, reports}, deadline);
    bool left = unfinished();
    const std::string leftFiles = leftBehind();
    cleanup();
    if (!out.started) return 2;
    int code = Ended(out, binary, timeout, nullptr);
    if (code != 0) return code;
    if (left) {
      Say(binary + " " + ranNoTest);
      return 1;
    }
    if (!leftFiles.empty()) {
      Say(binary + " " + leftFiles);
      return 1;
    }
    return 0;
  }

  // The entry's own listing: the tests its arguments select.
  std::vector<std::string> listArgs = args;
  listArgs.push_back("--gtest_list_tests");
  listArgs.push_back("--gtest_output=json:" + listingFile);
  Outcome listed = Start({listArgs, env, true, -1, nullptr, reports}, deadline);
  if (!listed.started) {
    cleanup();
    return 2;
  }
  if (int code = Ended(listed, binary + " (listing its tests)", timeout, nullptr); code != 0) {
    if (!listed.timedOut) Say(binary + " failed to list the entry's tests (status " + std::to_string(code) + ")");
    cleanup();
    return code;
  }
  if (unfinished()) {
    Say(binary + " " + ranNoTest);
    cleanup();
    return 1;
  }
  nlohmann::json listing;
  std::string why;
  if (!ReadJson(listingFile, listing, why)) {
    Say(binary + " listed no test: its listing " + why + " (something ended it before RUN_ALL_TESTS)");
    cleanup();
    return 1;
  }
  std::vector<std::string> disabled;
  const std::vector<std::string> names = Listed(listing, disabled);
  if (names.empty()) {
    Say(binary + " lists no test for this entry, so it would test nothing");
    cleanup();
    return 1;
  }

  // The run, reporting to a file and streaming its events here.
  int listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen < 0 || bind(listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen, 16) != 0 || getsockname(listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Say(std::string("cannot listen on loopback for gtest's events: ") + strerror(errno));
    cleanup();
    return 2;
  }
  std::vector<std::string> runArgs = args;
  runArgs.push_back("--gtest_output=json:" + reportFile);
  runArgs.push_back("--gtest_stream_result_to=127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  Events events;
  if (!makeMarker()) {
    cleanup();
    return 2;
  }
  Outcome out = Start({runArgs, env, false, listen, &events, reports}, deadline);
  close(listen);
  const bool left = unfinished();
  nlohmann::json reportJson;
  const bool haveReport = ReadJson(reportFile, reportJson, why);
  const std::string leftFiles = leftBehind();
  cleanup();
  if (!out.started) return 2;
  int code = Ended(out, binary, timeout, &events);
  if (code != 0) return code;

  if (left) {
    Say(binary + " " + ranNoTest);
    return 1;
  }
  std::vector<std::string> problems;
  if (!haveReport) {
    problems.push_back("gtest's report " + why + ": something ended the binary before it was written");
  }
  if (events.programEnds > 1 || events.ended > static_cast<int>(events.started.size())) {
    problems.push_back("more than one process ran the tests (" + std::to_string(events.programEnds) +
                       " ends of the run, " + std::to_string(events.ended) + " test ends for " +
                       std::to_string(events.started.size()) +
                       " starts): a process forked in a test returned into gtest and ran the tests after it");
  } else if (events.programEnds == 0) {
    problems.push_back("gtest's events never end the run: the process that ran the tests did not finish them");
  } else if (events.ended < static_cast<int>(events.started.size())) {
    problems.push_back(std::to_string(events.started.size() - static_cast<size_t>(events.ended)) + " of " +
                       std::to_string(events.started.size()) + " tests started never ended (" + events.running +
                       " was the last started)");
  }
  std::map<std::string, int> starts;
  for (const auto& s : events.started) ++starts[s];
  std::vector<std::string> twice, never;
  for (const auto& [name, n] : starts)
    if (n > 1) twice.push_back(name);
  if (!twice.empty()) problems.push_back("tests started more than once: " + Names(twice));
  for (const auto& name : names)
    if (!starts.contains(name)) never.push_back(name);
  if (!never.empty()) {
    problems.push_back(std::to_string(never.size()) + " of the entry's " + std::to_string(names.size()) +
                       " tests never ran: " + Names(never) +
                       (never.size() == names.size()
                            ? " (a global set-up that skips or fails ends the run before any test)" : ""));
  }
  std::vector<std::string> skipped;
  if (haveReport) {
    Report report = Results(reportJson);
    // A failure in the events that the report does not show: one outside a
    // test, or in a test the report shows passed (a process that failed
    // while another finished the run and wrote the report).
    std::vector<std::string> unreported;
    for (const auto& [test, part] : events.parts) {
      auto it = report.result.find(test);
      bool shown = it != report.result.end() &&
                   (it->second == "RUN/SKIPPED" ||
                    std::any_of(report.failed.begin(), report.failed.end(),
                                [&](const std::string& f) { return f.starts_with(test + ": "); }));
      if (!shown) unreported.push_back((test.empty() ? std::string("outside any test") : test) + ": " + part);
    }
    if (!unreported.empty()) {
      problems.push_back("gtest's events hold " + std::to_string(unreported.size()) +
                         " failure(s) its report does not show: " + Names(unreported, 3));
    }
    std::vector<std::string> missing;
    for (const auto& name : names) {
      auto it = report.result.find(name);
      if (it == report.result.end() || !it->second.starts_with("RUN/")) {
        missing.push_back(name);
      } else if (it->second == "RUN/SKIPPED") {
        skipped.push_back(name);
      }
    }
    if (!missing.empty()) problems.push_back("the report does not show as run: " + Names(missing));
    if (!report.failed.empty()) {
      problems.push_back("gtest's report names " + std::to_string(report.failed.size()) + " failure(s): " +
                         Names(report.failed, 5));
    } else if (report.failures != 0) {
      problems.push_back("gtest's report counts " + std::to_string(report.failures) + " failed test(s)");
    }
    if (!skipped.empty() && skipped.size() == names.size()) {
      problems.push_back("every test of the entry was skipped (" + Names(skipped) + "), so nothing was tested");
    }
  }
  if (!events.programPassed) problems.push_back("gtest's events say the run failed");
  if (!leftFiles.empty()) problems.push_back(leftFiles);
  if (!problems.empty()) {
    for (const auto& p : problems) Say(p);
    Say(binary + " exited with status 0, but its tests did not all run once and pass: the entry fails");
    return 1;
  }
  if (!skipped.empty()) {
    printf("qox-test-entry: %s: %zu of %zu tests skipped: %s\n", entryName.c_str(), skipped.size(), names.size(),
           Names(skipped, skipped.size()).c_str());
  }
  if (!disabled.empty()) {
    printf("qox-test-entry: %s: %zu test(s) disabled: %s\n", entryName.c_str(), disabled.size(),
           Names(disabled, disabled.size()).c_str());
  }
  if (!skipped.empty() || !disabled.empty()) {
    if (!skippedLog.empty()) {
      std::string lines;
      for (const auto& s : skipped) lines += entryName + "\t" + s + "\n";
      for (const auto& d : disabled) lines += entryName + "\t" + d + " (disabled)\n";
      int fd = open(skippedLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (write(fd, lines.data(), lines.size()) < 0) Say("cannot add to " + skippedLog);
        close(fd);
      }
    }
  }
  return 0;
}
