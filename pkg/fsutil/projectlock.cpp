#include "pkg/fsutil/projectlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"

namespace qox::fsutil {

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
  // Removed while still locked: a run that opened the file meanwhile finds,
  // once it has the lock, that the name no longer leads to it, and tries
  // again on a new file.
  (void)::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

Result<ProjectLock> LockProject(const std::string& root) {
  const std::string path = JoinClean(root, kProjectLockName);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EACCES || errno == EROFS || errno == EPERM) return ProjectLock();
      return Fail(PathErr("open", path, errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) {
        return Fail(Errorf("another qox run is changing the project (it holds %q); try again once it has ended",
                           RelativeToWorkingDir(path)));
      }
      return Fail(PathErr("lock", path, e));
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return ProjectLock(fd, path);
    }
    ::close(fd);  // released and removed by its holder meanwhile: a new one
  }
  return Fail(Errorf("lock %q: it keeps being replaced", path));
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
