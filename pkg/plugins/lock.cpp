/*
 * Opens the directory itself read-only and applies flock to that descriptor, shared or exclusive,
 * blocking or not. The returned DirLock owns the descriptor, and closing it in the destructor or
 * on move assignment releases the lock.
 */
#include "pkg/plugins/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/error/error.h"

namespace qox::plugins {

DirLock& DirLock::operator=(DirLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

Result<DirLock> Lock(const std::string& dir, DirLock::Mode mode, bool wait) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathErr("open", dir, errno));
  int how = (mode == DirLock::Mode::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  while (::flock(fd, how) != 0) {
    // A wait cut short by a signal retries the flock.
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    // Without wait, a busy lock is not an error: an empty DirLock, not Held(), comes back.
    if (e == EWOULDBLOCK && !wait) return DirLock();
    return Fail(PathErr("flock", dir, e));
  }
  return DirLock(fd);
}

Result<DirLock> LockDir(const std::string& dir, DirLock::Mode mode) { return Lock(dir, mode, true); }

Result<DirLock> TryLockDir(const std::string& dir, DirLock::Mode mode) { return Lock(dir, mode, false); }

}  // namespace qox::plugins
