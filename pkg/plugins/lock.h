// An advisory lock (flock) on a directory of the plugin manager: exclusive
// while the index clone is made or updated, shared while it is read, so that
// runs started together wait for one another instead of reading a clone that
// is still being written. The lock is taken on a descriptor of the directory
// itself: no lock file is made, and nothing is left behind. The kernel drops
// it when the holder ends, however it ends.
#pragma once

#include <string>

#include "pkg/errs/errs.h"

namespace qox::plugins {

class DirLock {
 public:
  enum class Mode { Shared, Exclusive };

  DirLock() = default;
  DirLock(DirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirLock& operator=(DirLock&& o) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

  bool Held() const { return fd_ >= 0; }

 private:
  friend Result<DirLock> Lock(const std::string& dir, DirLock::Mode mode, bool wait);
// Takes the lock of dir only when no one else holds it: a lock that is not
// Held() when it is busy.
Result<DirLock> TryLockDir(const std::string& dir, DirLock::Mode mode);
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Waits for and takes the lock of dir, which must exist. Two locks taken in
// one process are as separate as two processes' (an exclusive one waits for
// the other): never nest them. Failures read "open DIR: <reason>" or
// "flock DIR: <reason>".
Result<DirLock> LockDir(const std::string& dir, DirLock::Mode mode);
// Takes the lock of dir only when no one else holds it: a lock that is not
// Held() when it is busy.
Result<DirLock> TryLockDir(const std::string& dir, DirLock::Mode mode);

}  // namespace qox::plugins
