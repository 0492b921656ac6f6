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
  if (::unlink(path_.c_str()) == 0) process::CleanupProgressed();
  ::close(fd_);
  fd_ = -1;
}

Result<FileLock> TryLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(PathErr("open", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      return Fail(PathErr("lock", path, e));
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return FileLock(fd, path);
    }
    ::close(fd);  // released and removed by its holder meanwhile: a new one
  }
  return Fail(Errorf("lock %q: it keeps being replaced", path));
}

bool IsLockHeld(const Err& err) {
  const auto* p = As<PathError>(err);
  return p && p->Op() == "lock" && p->Errno() == EWOULDBLOCK;
}

}  // namespace qox::fsutil
