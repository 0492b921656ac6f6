#include "pkg/exec/procs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace qox::exec::procs {

namespace {

// Reads /proc/<name>/stat: "pid (comm) state ppid pgrp session tty_nr tpgid
// flags minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
// num_threads itrealvalue starttime ...". The name may hold anything, ")" too;
// the fifteen fields between session and starttime are skipped.
std::optional<ProcEntry> ReadStat(const char* name) {
  std::string path = std::string("/proc/") + name + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  unsigned long long start = 0;
  if (!close || std::sscanf(close + 1,
                            " %c %d %d %d" " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s" " %llu",
                            &state, &ppid, &pgrp, &session, &start) != 5) {
    return std::nullopt;
  }
  return ProcEntry{.pid = static_cast<pid_t>(std::atoi(name)),
                   .ppid = ppid,
                   .pgrp = pgrp,
                   .session = session,
                   .start = start,
                   .live = state != 'Z' && state != 'X'};
}

}  // namespace

std::vector<ProcEntry> ReadProcesses() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (auto p = ReadStat(e->d_name)) out.push_back(*p);
  }
  ::closedir(dir);
  return out;
}

std::optional<ProcEntry> ReadProcess(pid_t pid) { return ReadStat(std::to_string(pid).c_str()); }

std::vector<ProcEntry> Below(const std::vector<ProcEntry>& procs, const std::vector<pid_t>& roots) {
  std::map<pid_t, std::vector<size_t>> children;
  std::map<pid_t, size_t> index;
  for (size_t i = 0; i < procs.size(); ++i) {
    children[procs[i].ppid].push_back(i);
    index[procs[i].pid] = i;
  }
  // Level by level from the roots; read backwards, the deepest come first.
  std::vector<ProcEntry> out;
  std::set<pid_t> seen;
  for (pid_t root : roots) {
    auto it = index.find(root);
    if (it != index.end() && seen.insert(root).second) out.push_back(procs[it->second]);
  }
  for (size_t next = 0; next < out.size(); ++next) {
    auto it = children.find(out[next].pid);
    if (it == children.end()) continue;
    for (size_t i : it->second) {
      if (seen.insert(procs[i].pid).second) out.push_back(procs[i]);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void Signal(const ProcEntry& p, int sig) noexcept {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  if (fd < 0) return;
  // The pidfd holds whichever process had the pid when it was opened: the
  // one read, unless that one was reaped and the pid reused meanwhile, which
  // the check tells.
  // Its parent may have ended since it was read, handing it to us (a child
  // subreaper): still the same process.
  std::optional<ProcEntry> now;
  try {
    now = ReadProcess(p.pid);
  } catch (...) {
  }
  if (now && (now->ppid == p.ppid || now->ppid == ::getpid()) && now->session == p.session &&
      now->start == p.start) {
    ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
  }
  ::close(fd);
}

Stopped::Stopped(const std::vector<ProcEntry>& list) : list_(list) {
  for (const ProcEntry& p : list_) Signal(p, SIGSTOP);
}

Stopped::~Stopped() {
  for (const ProcEntry& p : list_) Signal(p, SIGCONT);
}

void SignalAll(const std::vector<ProcEntry>& list, int sig) {
  if (sig == SIGSTOP || sig == SIGCONT) {
    for (const ProcEntry& p : list) Signal(p, sig);
    return;
  }
  Stopped stopped(list);
  for (const ProcEntry& p : list) Signal(p, sig);
}

}  // namespace qox::exec::procs
