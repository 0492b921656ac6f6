#include "pkg/exec/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/exec/procs.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/redact/args.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

extern char** environ;

namespace qox::exec {

namespace {


std::string EnvName(const std::string& entry) {
  size_t eq = entry.find('=');
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// Keeps the last entry of each name, in the order of those last entries.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (seen.insert(EnvName(*it)).second) out.push_back(*it);
  }
  return {out.rbegin(), out.rend()};
}

// The value of the last PATH entry of env; our own PATH when env has none.
std::string SearchPath(const std::vector<std::string>& env) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->starts_with("PATH=")) return it->substr(5);
  }
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

std::vector<std::string> ProcessEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string Absolute(const std::string& p, Err& err) {
  if (!p.empty() && p[0] == '/') return fsutil::CleanPath(p);
  auto wd = fsutil::Getwd();
  if (!wd) {
    err = wd.error();
    return "";
  }
  return fsutil::JoinClean(*wd, p);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void Notify(int fd) {
  uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// How long a cancelled child's processes have between TERM and KILL.
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kEndPoll = std::chrono::milliseconds(20);

// Children being ended by a cancellation (TERM sent, KILL still to come).
std::mutex endingMu;
std::condition_variable endingCv;
int endingCount = 0;

void EndingBegins() {
  std::lock_guard lock(endingMu);
  ++endingCount;
}
void EndingDone() {
  {
    std::lock_guard lock(endingMu);
    --endingCount;
  }
  endingCv.notify_all();
}

using procs::ProcEntry;

// A process other than a zombie is in the process group.
bool GroupHasLiveMembers(pid_t pgid) {
  for (const ProcEntry& p : procs::ReadProcesses()) {
    if (p.pgrp == pgid && p.live) return true;
  }
  return false;
}

// Our children, by how they came to be ours. Started: those Start started
// and Wait has not reaped yet, held across a start so that a new child is
// never taken for an orphan. Inherited: those the process came with (a
// wrapper's sidecar, there when the wrapper exec'd qox), by pid and start,
// noted before the first start, when no child of ours can have handed one
// on yet. Every other child is an orphan handed to us (process::AdoptOrphans)
// from below a child we started.
std::mutex startedMu;
std::set<pid_t> started;
std::set<std::pair<pid_t, unsigned long long>> inherited;
std::once_flag inheritedNoted;

// We have a child, of any kind: one system call, no walk over /proc.
bool HaveChildren() {
  siginfo_t info{};
  return !(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD);
}

}  // namespace

void NoteInheritedChildren() {
  std::call_once(inheritedNoted, [] {
    // Most runs come with no child at all.
    if (!HaveChildren()) return;
    const pid_t self = ::getpid();
    std::vector<ProcEntry> all = procs::ReadProcesses();
    std::lock_guard lock(startedMu);
    for (const ProcEntry& p : all) {
      if (p.ppid == self) inherited.insert({p.pid, p.start});
    }
  });
}

namespace {

// The orphans handed to us; with inGroup, only those of our own process
// group (what a child that shares our group left behind).
std::vector<pid_t> Adopted(const std::vector<ProcEntry>& procs, bool inGroup) {
  std::vector<pid_t> out;
  if (!process::AdoptsOrphans()) return out;
  const pid_t self = ::getpid(), group = ::getpgrp();
  std::lock_guard lock(startedMu);
  for (const ProcEntry& p : procs) {
    if (p.ppid != self || started.count(p.pid) || inherited.count({p.pid, p.start})) continue;
    if (!inGroup || p.pgrp == group) out.push_back(p.pid);
  }
  return out;
}

// What ending reaches from the roots: the live processes below them (roots
// included) that are still in our session, deepest first. Every child we
// start is in our session; a process that started a session of its own (a
// daemon, a browser its opener started) has left, with all below it.
std::vector<ProcEntry> StillOurs(const std::vector<ProcEntry>& procs, const std::vector<pid_t>& roots) {
  const pid_t session = ::getsid(0);
  std::vector<ProcEntry> out = procs::Below(procs, roots);
  std::erase_if(out, [&](const ProcEntry& p) { return !p.live || p.session != session; });
  return out;
}

// What ending a child that shares our process group reaches besides the
// child itself: what runs below it, and the orphans of our group handed to
// us with theirs (what it started whose parent has ended already).
std::vector<ProcEntry> InGroupTree(pid_t child) {
  std::vector<ProcEntry> all = procs::ReadProcesses();
  std::vector<pid_t> roots = Adopted(all, true);
  roots.push_back(child);
  std::vector<ProcEntry> out = StillOurs(all, roots);
  std::erase_if(out, [&](const ProcEntry& p) { return p.pid == child; });
  return out;
}

// We hold the terminal: it is our controlling terminal and our process group
// is in its foreground.
bool InTerminalForeground() {
  int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  pid_t fg = ::tcgetpgrp(tty);
  ::close(tty);
  return fg >= 0 && fg == ::getpgrp();
}

}  // namespace

void EndAdoptedOrphans() {
  // With no child left at all (what we started is reaped, and so is every
  // orphan that ended), nothing adopted lives on: no walk over /proc.
  if (!process::AdoptsOrphans() || !HaveChildren()) return;
  auto alive = [] {
    std::vector<ProcEntry> all = procs::ReadProcesses();
    return StillOurs(all, Adopted(all, false));
  };
  std::vector<ProcEntry> left = alive();
  if (left.empty()) return;
  procs::SignalAll(left, SIGTERM);
  auto until = std::chrono::steady_clock::now() + kTerminateGrace;
  while (!(left = alive()).empty()) {
    if (std::chrono::steady_clock::now() >= until) {
      procs::SignalAll(left, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(kEndPoll);
  }
}

void ReapAdoptedOrphans() {
  if (!process::AdoptsOrphans()) return;
  for (;;) {
    // The first child that has ended, left unreaped: most often an orphan,
    // reaped at once without a walk over /proc.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    std::lock_guard lock(startedMu);
    // One that Start started is Wait's to reap, after its last signal and
    // the end of its output, which may be long (a process it left behind
    // holds the pipe): the others that ended are found by pid instead.
    if (started.count(info.si_pid)) break;
    ::waitid(P_PID, static_cast<id_t>(info.si_pid), &info, WEXITED | WNOHANG);
  }
  const pid_t self = ::getpid();
  std::vector<ProcEntry> all = procs::ReadProcesses();
  std::lock_guard lock(startedMu);
  for (const ProcEntry& p : all) {
    if (p.ppid != self || p.live || started.count(p.pid)) continue;
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG);
  }
}

bool WaitForTerminations(std::chrono::milliseconds limit) {
  std::unique_lock lock(endingMu);
  return endingCv.wait_for(lock, limit, [] { return endingCount == 0; });
}

std::string ExitError::Message() const {
  if (WIFEXITED(status_)) return Sprintf("exit status %d", WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) {
    int sig = WTERMSIG(status_);
    std::string name;
    switch (sig) {
      case SIGKILL: name = "killed"; break;
      case SIGTERM: name = "terminated"; break;
      case SIGINT: name = "interrupt"; break;
      default: {
        const char* s = ::strsignal(sig);
        name = s ? s : Sprintf("%d", sig);
        if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
      }
    }
    return "signal: " + name;
  }
  return Sprintf("wait status %d", status_);
}

// A started child: its pid, the threads that copy its streams, and the link
// that ends it when the context is cancelled.
struct Cmd::Running {
  pid_t pid = -1;
  bool waited = false;
  // Signals the child (and its process group when it leads one). The child is
  // reaped only after every signal: its number, which is also its group's,
  // stays ours until then, so a late signal never reaches a process that
  // reused it.
  struct Reaper : std::enable_shared_from_this<Reaper> {
    std::mutex mu;
    std::condition_variable cv;
    pid_t pid = -1;
    bool ownGroup = false;
    std::function<bool()> holdKill;  // Cmd::HoldKill
    std::chrono::milliseconds holdLimit{0};   // Cmd::HoldKillLimit
    std::function<void()> onHoldLimit;        // Cmd::OnHoldKillLimit
    bool closed = false;       // Wait is finishing: no new termination starts
    bool reaped = false;       // no signal at all any more
    bool terminating = false;  // TERM was sent; the ender follows up
    std::thread ender;
    int stopFd = -1;  // told once the ending is over: output pumps stop waiting

    void SignalLocked(int sig) {
      if (reaped) return;
      if (ownGroup) {
        // One call signals every member of the group, under the lock that
        // a member's end also needs before its parent can learn of it: no
        // shell of the group runs its next command between its command's
        // signal and its own, so nothing needs stopping first.
        ::kill(-pid, sig);
        return;
      }
      // Sharing our group, the child is signalled with what runs below it,
      // process by process: the group holds others (ourselves, a pipeline's
      // `tee`). The deepest first, so that none is handed on meanwhile, and
      // all stopped meanwhile (for the KILL too: a shell that ignores TERM
      // must not run its next command between its command's KILL and its
      // own); the child last, itself stopped too, and continued on every
      // way out.
      if (sig == SIGCONT) {
        procs::SignalAll(InGroupTree(pid), sig);
        ::kill(pid, sig);
        return;
      }
      struct Continue {
        pid_t pid;
        ~Continue() { ::kill(pid, SIGCONT); }
      };
      ::kill(pid, SIGSTOP);
      Continue again{pid};
      procs::SignalAll(InGroupTree(pid), sig);
      ::kill(pid, sig);
    }
    // Cancellation: TERM now, KILL after the grace unless everything ended.
    void Terminate() {
      std::lock_guard lock(mu);
      if (closed || terminating) return;
      terminating = true;
      SignalLocked(SIGTERM);
      SignalLocked(SIGCONT);  // a stopped process takes its TERM only once continued
      EndingBegins();
      // An ending that may wait past the grace (holdKill) is a cleanup the
      // interrupt's way out waits for: made here, before it can look.
      auto held = holdKill ? std::make_shared<process::PendingCleanup>() : nullptr;
      ender = std::thread([self = shared_from_this(), held]() mutable {
        self->FinishTermination();
        held.reset();
      });
    }
    void KillNow() {
      std::lock_guard lock(mu);
      SignalLocked(SIGKILL);
      Notify(stopFd);
    }
    // The child has ended and, for a group, no other member lives on.
    bool Gone() {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
      if (info.si_pid == 0) return false;
      if (ownGroup) return !GroupHasLiveMembers(pid);
      return InGroupTree(pid).empty();
    }
    void FinishTermination() {
      using Clock = std::chrono::steady_clock;
      auto until = Clock::now() + kTerminateGrace;
      bool held = false;
      std::optional<Clock::time_point> holdUntil;  // the hold's overall limit
      while (!Gone()) {
        const auto now = Clock::now();
        if (now >= until) {
          if (holdUntil && now >= *holdUntil) {
            if (onHoldLimit) onHoldLimit();
            std::lock_guard lock(mu);
            SignalLocked(SIGKILL);
            break;
          }
          if (holdKill && holdKill()) {
            if (!holdUntil) holdUntil = now + holdLimit;
            held = true;
          } else if (held) {
            // The work it was held for is over: a grace again to end after it.
            held = false;
            until = std::chrono::steady_clock::now() + kTerminateGrace;
          } else {
            std::lock_guard lock(mu);
            SignalLocked(SIGKILL);
            break;
          }
        }
        std::this_thread::sleep_for(kEndPoll);
      }
      Notify(stopFd);
      EndingDone();
    }
  };
  std::shared_ptr<Reaper> reaper = std::make_shared<Reaper>();
  uint64_t cancelId = 0;
  // Ends the child when the context's deadline passes (a deadline does not
  // call the cancel callbacks).
  std::thread deadlineWatch;
  std::vector<std::thread> pumps;
  // Readable once the output pumps should stop waiting for the end of their
  // pipe (a cancelled run, once its processes are gone), and once the input
  // pump should stop feeding (the child has ended).
  int stopFd = -1;
  int stopInFd = -1;

  ~Running() {
    CloseFd(stopFd);
    CloseFd(stopInFd);
  }

  static void Signal(int fd) { Notify(fd); }

  // Copies a pipe into a stream until the pipe ends, or until stopped (then
  // whatever is readable at once is still copied).
  void StartReader(int fd, std::ostream* out) {
    int stop = stopFd;
    pumps.emplace_back([fd, out, stop] {
      // The child's output is not a line of ours: it still reaches the
      // terminal after an interrupt (what a removal prints).
      process::KeptAfterInterrupt kept;
      char buf[32 * 1024];
      bool stopping = false;
      for (;;) {
        if (!stopping) {
          pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
          int n = ::poll(fds, 2, -1);
          if (n < 0) {
            if (errno == EINTR) continue;
            break;
          }
          if ((fds[1].revents & POLLIN) && !(fds[0].revents & (POLLIN | POLLHUP))) stopping = true;
          if (stopping) {
            int fl = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
            continue;
          }
        }
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out->write(buf, r);
        out->flush();
      }
      ::close(fd);
    });
  }

  // Feeds text or a stream into a pipe, until done or stopped.
  void StartWriter(int fd, std::string text) {
    int stop = stopInFd;
    pumps.emplace_back([fd, text = std::move(text), stop] {
      // A child that stops reading must not end us with SIGPIPE.
      sigset_t pipeSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
      auto send = [&](const char* p, size_t n) {
        while (n > 0) {
          pollfd fds[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
          }
          if (fds[1].revents & POLLIN) return false;
          ssize_t w = ::write(fd, p, n);
          if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
          }
          p += w;
          n -= static_cast<size_t>(w);
        }
        return true;
      };
      send(text.data(), text.size());
      ::close(fd);
    });
  }

  void JoinPumps() {
    for (auto& t : pumps) {
      if (t.joinable()) t.join();
    }
    pumps.clear();
  }
};

Cmd::Cmd() = default;
// The context is copied, not moved, so that a moved-from command still holds
// a usable one.
Cmd::Cmd(Cmd&& o) noexcept
    : Path(std::move(o.Path)),
      Args(std::move(o.Args)),
      Env(std::move(o.Env)),
      Dir(std::move(o.Dir)),
      Stdin(std::move(o.Stdin)),
      Stdout(std::move(o.Stdout)),
      Stderr(std::move(o.Stderr)),
      Display(std::move(o.Display)),
      OwnProcessGroup(o.OwnProcessGroup),
      ExtraFiles(std::move(o.ExtraFiles)),
      HoldKill(std::move(o.HoldKill)),
      HoldKillLimit(o.HoldKillLimit),
      OnHoldKillLimit(std::move(o.OnHoldKillLimit)),
      ctx_(o.ctx_),
      running_(std::move(o.running_)) {}
Cmd& Cmd::operator=(Cmd&& o) noexcept {
  if (this != &o) {
    if (running_ && !running_->waited) {
      running_->reaper->KillNow();
      (void)Wait();
    }
    Path = std::move(o.Path);
    Args = std::move(o.Args);
    Env = std::move(o.Env);
    Dir = std::move(o.Dir);
    Stdin = std::move(o.Stdin);
    Stdout = std::move(o.Stdout);
    Stderr = std::move(o.Stderr);
    Display = std::move(o.Display);
    OwnProcessGroup = o.OwnProcessGroup;
    ExtraFiles = std::move(o.ExtraFiles);
    HoldKill = std::move(o.HoldKill);
    HoldKillLimit = o.HoldKillLimit;
    OnHoldKillLimit = std::move(o.OnHoldKillLimit);
    ctx_ = o.ctx_;
    running_ = std::move(o.running_);
  }
  return *this;
}

// A command that was started and never waited for is killed and reaped, so
// that neither a process nor a thread outlives it.
Cmd::~Cmd() {
  if (running_ && !running_->waited) {
    running_->reaper->KillNow();
    (void)Wait();
  }
}

redact::Redacted Cmd::String() const {
  if (!Display.Empty()) return Display;
  return redact::RedactCommandLine(Path, Args.empty() ? std::span<const std::string>() : std::span(Args).subspan(1));
}

Err Cmd::Start() {
  if (running_) return NewError("exec: already started");
  if (Err err = ctx_.Error()) return err;

  std::vector<std::string> env = DedupEnv(Env);
  std::string program = Path;
  if (program.find('/') == std::string::npos) {
    auto found = LookPath(program, SearchPath(env));
    if (!found) return found.error();
    program = *found;
  }
  if (!Dir.empty()) {
    struct stat st {};
    if (::stat(Dir.c_str(), &st) != 0) return Errorf("chdir %s: %s", Dir, ErrnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Errorf("chdir %s: %s", Dir, ErrnoText(ENOTDIR));
  }

  auto run = std::make_unique<Running>();
  run->stopFd = ::eventfd(0, EFD_CLOEXEC);
  run->stopInFd = ::eventfd(0, EFD_CLOEXEC);
  if (run->stopFd < 0 || run->stopInFd < 0) return Errorf("eventfd: %s", ErrnoText(errno));

  // Descriptors the child gets (closed here after the start) and the pipe
  // ends we keep for the pumps.
  int childFds[3] = {-1, -1, -1};
  bool closeAfter[3] = {false, false, false};
  int parentIn = -1, parentOut = -1, parentErr = -1;
  auto cleanup = [&] {
    for (int i = 0; i < 3; ++i) {
      if (closeAfter[i]) CloseFd(childFds[i]);
    }
    CloseFd(parentIn);
    CloseFd(parentOut);
    CloseFd(parentErr);
  };
  auto openNull = [&](int i, int flags) -> Err {
    childFds[i] = ::open("/dev/null", flags | O_CLOEXEC);
    if (childFds[i] < 0) return Errorf("open /dev/null: %s", ErrnoText(errno));
    closeAfter[i] = true;
    return nullptr;
  };
  auto makePipe = [&](int fds[2]) -> Err {
    if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: %s", ErrnoText(errno));
    return nullptr;
  };

  Err setupErr;
  switch (Stdin.kind) {
    case Input::Kind::Null: setupErr = openNull(0, O_RDONLY); break;
    case Input::Kind::Fd: childFds[0] = Stdin.fd; break;
    case Input::Kind::Text: {
      int p[2];
      if (!(setupErr = makePipe(p))) {
        childFds[0] = p[0];
        closeAfter[0] = true;
        parentIn = p[1];
      }
      break;
    }
  }
  auto setupOut = [&](const exec::Output& o, int i, int& parentEnd) -> Err {
    switch (o.kind) {
      case exec::Output::Kind::Null: return openNull(i, O_WRONLY);
      case exec::Output::Kind::Fd: childFds[i] = o.fd; return nullptr;
      case exec::Output::Kind::Stream: {
        int p[2];
        if (Err e = makePipe(p)) return e;
        childFds[i] = p[1];
        closeAfter[i] = true;
        parentEnd = p[0];
        return nullptr;
      }
    }
    return nullptr;
  };
  if (!setupErr) setupErr = setupOut(Stdout, 1, parentOut);
  if (!setupErr) {
    // Output and error into one stream share one pipe, so their order holds.
    if (Stderr.kind == exec::Output::Kind::Stream && Stdout.kind == exec::Output::Kind::Stream &&
        Stderr.stream == Stdout.stream) {
      childFds[2] = childFds[1];
    } else {
      setupErr = setupOut(Stderr, 2, parentErr);
    }
  }
  // The extra descriptors reach 3, 4, ... from copies numbered above that
  // range, so that none is overwritten before it is copied.
  const int firstClosed = 3 + static_cast<int>(ExtraFiles.size());
  std::vector<int> extraCopies;
  for (int fd : ExtraFiles) {
    if (setupErr) break;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, firstClosed);
    if (copy < 0) {
      setupErr = Errorf("dup: %s", ErrnoText(errno));
    } else {
      extraCopies.push_back(copy);
    }
  }
  auto closeExtraCopies = [&] {
    for (int& fd : extraCopies) CloseFd(fd);
  };
  if (setupErr) {
    closeExtraCopies();
    cleanup();
    return setupErr;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&fa, childFds[i], i);
  for (size_t i = 0; i < extraCopies.size(); ++i) {
    posix_spawn_file_actions_adddup2(&fa, extraCopies[i], 3 + static_cast<int>(i));
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, firstClosed);
  if (!Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, Dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // A hang-up ignored from the start (qox run under nohup) stays ignored
  // in the children too, as nohup means it to.
  struct sigaction hup {};
  if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler == SIG_IGN) sigdelset(&all, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A child leads a process group of its own, so that a cancellation reaches
  // everything it started; unless it shares our standard streams or we hold
  // the terminal, where it stays in our group as a shell's job would.
  auto ours = [](int kindIsFd, int fd) { return kindIsFd && fd >= 0 && fd <= 2; };
  bool sharesStreams = ours(Stdin.kind == Input::Kind::Fd, Stdin.fd) ||
                       ours(Stdout.kind == exec::Output::Kind::Fd, Stdout.fd) ||
                       ours(Stderr.kind == exec::Output::Kind::Fd, Stderr.fd);
  bool ownGroup = OwnProcessGroup || (!sharesStreams && !InTerminalForeground());
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv = Args.empty() ? std::vector<std::string>{Path} : Args;
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // The process notes them at its start (before an interrupt could come
  // with no child started yet); this covers a process that did not.
  if (process::AdoptsOrphans()) NoteInheritedChildren();
  pid_t pid = -1;
  int rc = 0;
  {
    std::lock_guard lock(startedMu);
    rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, cargv.data(), cenv.data());
    if (rc == 0) started.insert(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  closeExtraCopies();
  for (int i = 0; i < 3; ++i) {
    if (closeAfter[i] && !(i == 2 && childFds[2] == childFds[1])) CloseFd(childFds[i]);
  }
  if (rc != 0) {
    CloseFd(parentIn);
    CloseFd(parentOut);
    CloseFd(parentErr);
    return Errorf("fork/exec %s: %s", program, ErrnoText(rc));
  }

  run->pid = pid;
  run->reaper->pid = pid;
  run->reaper->ownGroup = ownGroup;
  run->reaper->holdKill = HoldKill;
  run->reaper->holdLimit = HoldKillLimit;
  run->reaper->onHoldLimit = OnHoldKillLimit;
  run->reaper->stopFd = run->stopFd;
  run->cancelId = ctx_.OnCancel([r = run->reaper] { r->Terminate(); });
  if (auto deadline = ctx_.Deadline()) {
    run->deadlineWatch = std::thread([r = run->reaper, d = *deadline] {
      std::unique_lock lock(r->mu);
      if (r->cv.wait_until(lock, d, [&] { return r->closed; })) return;
      lock.unlock();
      r->Terminate();
    });
  }
  if (parentIn >= 0) run->StartWriter(parentIn, Stdin.text);
  if (parentOut >= 0) run->StartReader(parentOut, Stdout.stream);
  if (parentErr >= 0) run->StartReader(parentErr, Stderr.stream);
  running_ = std::move(run);
  return nullptr;
}

Err Cmd::Wait() {
  if (!running_) return NewError("exec: not started");
  if (running_->waited) return NewError("exec: Wait was already called");
  Running& run = *running_;
  run.waited = true;

  // Wait for the end without reaping, so that the pid (and the group's
  // number) stays ours until the cancel link is cut.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // Nothing more goes in once the child has ended. Output is copied to its
  // end; a cancellation stops the copying once its processes are gone, so
  // that one that left the group holding the pipe open cannot keep us waiting.
  Running::Signal(run.stopInFd);
  run.JoinPumps();
  Running::Reaper& r = *run.reaper;
  std::thread ender;
  {
    std::lock_guard lock(r.mu);
    r.closed = true;
    ender = std::move(r.ender);
  }
  r.cv.notify_all();
  if (ender.joinable()) ender.join();
  if (run.deadlineWatch.joinable()) run.deadlineWatch.join();
  {
    std::lock_guard lock(r.mu);
    r.reaped = true;
  }
  ctx_.RemoveOnCancel(run.cancelId);
  int status = 0;
  pid_t got = -1;
  int waitErr = 0;
  {
    std::lock_guard lock(startedMu);
    while ((got = ::waitpid(run.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) waitErr = errno;
    started.erase(run.pid);
  }
  ReapAdoptedOrphans();

  // A child whose end was taken by someone else (ECHILD) did not succeed:
  // how it ended is unknown.
  if (got != run.pid) return Errorf("wait: %s", ErrnoText(waitErr ? waitErr : ECHILD));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return nullptr;
  return Err(std::make_shared<ExitError>(status));
}

Err Cmd::Run() {
  if (Err err = Start()) return err;
  return Wait();
}

Result<std::string> Cmd::Output() {
  if (Stdout.kind != exec::Output::Kind::Null) return Fail(NewError("exec: Stdout already set"));
  std::ostringstream out;
  Stdout = exec::Output::ToStream(out);
  if (Err err = Run()) return Fail(err);
  return out.str();
}

Result<Cmd> Prepare(const runctx::Context& ctx, std::string path, std::vector<std::string> args,
                    const std::vector<Option>& options) {
  Cmd cmd;
  cmd.ctx_ = ctx;
  cmd.Path = std::move(path);
  cmd.Args = std::move(args);
  cmd.Env = ProcessEnv();
  for (const Option& opt : options) {
    if (!opt) continue;
    if (Err err = opt(cmd)) return Fail(err);
  }
  return cmd;
}

Result<Cmd> ShellCommand(const runctx::Context& ctx, const std::string& line, const std::vector<Option>& options) {
  return Prepare(ctx, "/bin/sh", {"/bin/sh", "-c", line}, options);
}

Result<Cmd> Command(const runctx::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                    const std::vector<Option>& options) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Prepare(ctx, program, std::move(argv), options);
}

Option WithEnvVars(std::vector<std::string> entries) {
  return [entries = std::move(entries)](Cmd& cmd) -> Err {
    cmd.Env.insert(cmd.Env.end(), entries.begin(), entries.end());
    return nullptr;
  };
}

Option WithPWD(std::string dir) {
  return [dir = std::move(dir)](Cmd& cmd) -> Err {
    cmd.Dir = fsutil::CleanPath(dir);
    return nullptr;
  };
}

Option WithPluginDirInPath(std::string configDir, std::string name, std::string version) {
  return [=](Cmd& cmd) -> Err {
    Err err;
    std::string dir = Absolute(fsutil::JoinClean(configDir, "plugins/store/" + name + "/" + version), err);
    if (err) return Errorf("error adding Trelvo CLI plugin dir to path: %w", err);
    cmd.Env.push_back(AddDirToPath(dir));
    return nullptr;
  };
}

Option WithDirectoryInPath(std::string dir) {
  return [dir = std::move(dir)](Cmd& cmd) -> Err {
    Err err;
    std::string abs = Absolute(dir, err);
    if (err) return Errorf("error adding dir to path: %w", err);
    cmd.Env.push_back(AddDirToPath(abs));
    return nullptr;
  };
}

namespace {

// The option WithLogEvent makes, as a named type so that IsLogEvent knows it.
struct LogEventOption {
  std::shared_ptr<log::Event> ev;
  Err operator()(Cmd& cmd) const {
    std::vector<redact::Redacted> shown;
    shown.reserve(cmd.Env.size());
    for (const std::string& e : cmd.Env) {
      shown.push_back(e.find('=') == std::string::npos
                          ? redact::RedactRaw(e)
                          : redact::RedactRaw(EnvName(e)) + redact::Literal("=[REDACTED]"));
    }
    ev->Strs("Env vars", shown).Str("Command", cmd.String()).Str("Dir", cmd.Dir).Msg("Executing the command");
    return nullptr;
  }
};

}  // namespace

Option WithLogEvent(log::Event event) { return LogEventOption{std::make_shared<log::Event>(std::move(event))}; }

bool IsLogEvent(const Option& option) { return option.target<LogEventOption>() != nullptr; }

std::string AddDirToPath(const std::string& dir) {
  const char* cur = std::getenv("PATH");
  if (!cur || !*cur) return "PATH=" + dir;
  return "PATH=" + dir + ":" + cur;
}

Result<std::string> LookPath(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  if (!name.empty()) {
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find(':', i);
      if (j == std::string::npos) j = path.size();
      std::string dir = path.substr(i, j - i);
      i = j + 1;
      if (dir.empty() || dir[0] != '/') continue;
      std::string candidate = dir + "/" + name;
      if (IsExecutable(candidate)) return candidate;
    }
  }
  return Fail(Errorf("exec: %q: executable file not found in $PATH", name));
}

}  // namespace qox::exec
