#include "pkg/fsutil/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

namespace {

// A lock file that is not a plain file: named as qox's lock, with what to do.
Err NotALockFile(const std::string& shown, std::string_view what, mode_t mode) {
  const char* kind = S_ISDIR(mode) ? "a directory" : S_ISLNK(mode) ? "a symbolic link" : "not a regular file";
  return Errorf("qox's %s %q is %s, not the file qox makes there: remove it and try again", std::string(what), shown,
                kind);
}

}  // namespace

FileLock::FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  // Removed while still locked: a run that opened the file meanwhile finds,
  // once it has the lock, that the name no longer leads to it, and tries
  // again on a new file.
  if (RemoveLockFile(fd_, path_)) process::CleanupProgressed();
  ::close(fd_);
  fd_ = -1;
}

Result<LockedFile> OpenLockFile(const std::string& path, std::string_view what, const std::string& shown) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
      return Fail(NotALockFile(shown, what, named.st_mode));
    }
    // Never through a link, and never waiting on a FIFO put in its place.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int e = errno;
      if (e == ELOOP) return Fail(NotALockFile(shown, what, S_IFLNK));
      if (e == EISDIR) return Fail(NotALockFile(shown, what, S_IFDIR));
      return Fail(PathErr("open", path, e));
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const mode_t mode = held.st_mode;
      ::close(fd);
      return Fail(NotALockFile(shown, what, mode));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      return Fail(PathErr("lock", path, e));
    }
    if (::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return LockedFile{.Fd = fd, .Dev = held.st_dev, .Ino = held.st_ino};
    }
    ::close(fd);  // released and removed by its holder meanwhile: a new one
  }
  return Fail(Errorf("lock %q: it keeps being replaced", path));
}

bool RemoveLockFile(int fd, const std::string& path) {
  // The lock is still held through fd: the file at path is this run's only
  // when it is the one fd locked. Another (made after this one was removed
  // in the middle of the run) is the run's that made it.
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  return ::unlink(path.c_str()) == 0;
}

Result<FileLock> TryLockFile(const std::string& path, std::string_view what) {
  auto locked = OpenLockFile(path, what, path);
  if (!locked) return Fail(locked.error());
  return FileLock(locked->Fd, path);
}

bool IsLockHeld(const Err& err) {
  const auto* p = As<PathError>(err);
  return p && p->Op() == "lock" && p->Errno() == EWOULDBLOCK;
}

}  // namespace qox::fsutil
