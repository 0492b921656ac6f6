#include "pkg/fsutil/projectlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/fsutil/filelock.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

namespace {

// A project's lock this process holds: the file, its locked descriptor and
// the holds on it.
struct HeldProjectLock {
  std::string Root;  // absolute, clean
  std::string Path;  // Root/.qox.lock
  dev_t Dev = 0;
  ino_t Ino = 0;
  int Fd = -1;
  int Holds = 0;
  bool Borrowed = false;  // the parent's (AdoptProjectLock): removed here only once the parent is gone
  pid_t Lender = 0;       // that parent
};

struct ProjectLocks {
  std::mutex mu;
  std::vector<HeldProjectLock> held;
  std::vector<ProjectLock> forTheRun;  // HoldProjectLock's holds
  bool ended = false;                  // the exit hook has released everything
  // SetOwnFilesDir's directory, absolute and clean: as given, and resolved.
  std::string ownFiles;
  std::string ownFilesResolved;
};

ProjectLocks& projectLocks() {
  static auto* r = new ProjectLocks();  // never destroyed: the exit hook uses it
  return *r;
}

// The process ends: every lock it made goes (removed, then unlocked); an
// adopted one stays its parent's, unless the parent is gone already (ended
// outright): this process is then its last holder.
void ReleaseProjectLocks() {
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  r.ended = true;
  for (const HeldProjectLock& h : r.held) {
    if (!h.Borrowed || ::getppid() != h.Lender) (void)RemoveLockFile(h.Fd, h.Path);
    ::close(h.Fd);
  }
  r.held.clear();
}

void ReleaseProjectLocksAtExit() {
  static std::once_flag hooked;
  std::call_once(hooked, [] { process::AtExit(ReleaseProjectLocks); });
}

// Whether dir is root or lies below it (both absolute and clean).
bool LockCovers(const std::string& root, const std::string& dir) {
  if (root == "/") return true;
  return dir == root || (dir.size() > root.size() && dir.starts_with(root) && dir[root.size()] == '/');
}

std::string AbsoluteClean(const std::string& path) { return CleanPath(Abs(path).value_or(path)); }

}  // namespace

ProjectLock::ProjectLock(ProjectLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

ProjectLock::~ProjectLock() { Release(); }

void ProjectLock::Release() {
  if (fd_ < 0) return;
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  for (auto it = r.held.begin(); it != r.held.end(); ++it) {
    if (it->Fd != fd_ || --it->Holds > 0) continue;
    // Removed while still locked: a run that opened the file meanwhile
    // finds, once it has the lock, that the name no longer leads to it, and
    // tries again on a new file. Only while it is still the file this run
    // locked: one that another run made after it was removed is that run's.
    if (!it->Borrowed) (void)RemoveLockFile(it->Fd, it->Path);
    ::close(it->Fd);
    r.held.erase(it);
    break;
  }
  fd_ = -1;
}

Result<ProjectLock> LockProject(const std::string& root) {
  const std::string absRoot = AbsoluteClean(root);
  const std::string path = JoinClean(absRoot, kProjectLockName);
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  if (r.ended) return Fail(PathErr("lock", path, EINTR));
  // Held by this run already: once more.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
    for (HeldProjectLock& h : r.held) {
      if (h.Dev == named.st_dev && h.Ino == named.st_ino) {
        ++h.Holds;
        return ProjectLock(h.Fd, path);
      }
    }
  }
  auto locked = OpenLockFile(path, "project lock", RelativeToWorkingDir(path));
  if (!locked) {
    const Err& err = locked.error();
    if (IsLockHeld(err)) {
      return Fail(Errorf("another qox run is changing the project (it holds %q); try again once it has ended",
                         RelativeToWorkingDir(path)));
    }
    const auto* cause = As<PathError>(err);
    if (cause && cause->Op() == "open") return Fail(Errorf("cannot make qox's project lock: %w", err));
    return Fail(err);
  }
  ReleaseProjectLocksAtExit();
  r.held.push_back(
      HeldProjectLock{.Root = absRoot, .Path = path, .Dev = locked->Dev, .Ino = locked->Ino, .Fd = locked->Fd, .Holds = 1});
  return ProjectLock(locked->Fd, path);
}

Err HoldProjectLock(const std::string& root) {
  auto lock = LockProject(root);
  if (!lock) return lock.error();
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  r.forTheRun.push_back(std::move(*lock));
  return nullptr;
}

Err LockForChange(const std::string& path) {
  const std::string abs = AbsoluteClean(path);
  const std::string dir = CleanPath(abs + "/..");
  {
    ProjectLocks& r = projectLocks();
    std::lock_guard lk(r.mu);
    if (r.ended) return nullptr;
    for (const std::string* own : {&r.ownFiles, &r.ownFilesResolved})
      if (!own->empty() && LockCovers(*own, abs)) return nullptr;
    for (const HeldProjectLock& h : r.held)
      if (LockCovers(h.Root, dir)) return nullptr;
  }
  struct stat st {};
  for (std::string d = dir;;) {
    if (::stat(JoinClean(d, kProjectRootMarker).c_str(), &st) == 0) return HoldProjectLock(d);
    std::string parent = CleanPath(d + "/..");
    if (parent == d) return nullptr;
    d = std::move(parent);
  }
}

void SetOwnFilesDir(const std::string& dir) {
  std::string given, resolved;
  if (!dir.empty()) {
    given = AbsoluteClean(dir);
    // The longest part that exists, resolved, with the rest as it stands:
    // the directory may not be made yet.
    std::string rest;
    for (std::string d = given;;) {
      char buf[PATH_MAX];
      if (::realpath(d.c_str(), buf)) {
        resolved = rest.empty() ? std::string(buf) : JoinClean(buf, rest);
        break;
      }
      std::string parent = CleanPath(d + "/..");
      if (parent == d) break;
      rest = rest.empty() ? d.substr(parent == "/" ? 1 : parent.size() + 1)
                          : d.substr(parent == "/" ? 1 : parent.size() + 1) + "/" + rest;
      d = std::move(parent);
    }
  }
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  r.ownFiles = std::move(given);
  r.ownFilesResolved = std::move(resolved);
}

void AdoptProjectLock(int fd) {
  std::string self = Sprintf("/proc/self/fd/%d", fd);
  std::string path(4096, '\0');
  ssize_t n = ::readlink(self.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return;
  path.resize(static_cast<size_t>(n));
  if (path.empty() || path[0] != '/' || path.substr(path.rfind('/') + 1) != kProjectLockName) return;
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return;
  }
  // The same open file as the parent's: the lock is already this one's.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return;
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  ReleaseProjectLocksAtExit();
  r.held.push_back(HeldProjectLock{.Root = CleanPath(path + "/.."), .Path = path, .Dev = held.st_dev, .Ino = held.st_ino,
                        .Fd = fd, .Holds = 1, .Borrowed = true, .Lender = ::getppid()});
}

void LenderGone() {
  ProjectLocks& r = projectLocks();
  std::lock_guard lk(r.mu);
  for (HeldProjectLock& h : r.held) h.Borrowed = false;
}

std::string LockRootFor(const std::string& path, const std::string& marker) {
  std::string start = CleanPath(Abs(path).value_or(path) + "/..");
  std::string existing;
  struct stat st {};
  for (std::string dir = start;;) {
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (existing.empty()) existing = dir;
      if (!marker.empty() && ::stat(JoinClean(dir, marker).c_str(), &st) == 0) return dir;
    }
    std::string parent = CleanPath(dir + "/..");
    if (parent == dir) break;
    dir = parent;
  }
  return existing.empty() ? start : existing;
}

}  // namespace qox::fsutil
