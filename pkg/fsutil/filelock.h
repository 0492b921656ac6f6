// A lock on a file of its own, for one run at a time over something that is
// not a project (the executable that `update-cli` replaces):
//
//   auto lock = fsutil::TryLockFile(dir + "/.qox.update.lock");
//   if (!lock && fsutil::IsLockHeld(lock.error())) ...  // another run holds it
//
// The file is made if missing, locked (flock) while held and removed when
// released, still locked, so that nothing is left once the lock goes. A run
// killed outright leaves the file unlocked: the next run takes it over.
#pragma once

#include <string>
#include <utility>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock: the file is removed, then unlocked.
  ~FileLock();

  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  friend Result<FileLock> TryLockFile(const std::string& path);
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Release();
  int fd_ = -1;
  std::string path_;
};

// Takes the lock at path (made if missing, never through a link at its
// name), without waiting. Held by another run or process, it fails at once
// with "lock PATH: resource temporarily unavailable" (IsLockHeld); a file
// that cannot be made fails as the system said ("open PATH: permission
// denied").
Result<FileLock> TryLockFile(const std::string& path);

// Whether err says that the lock of TryLockFile is held by another.
bool IsLockHeld(const Err& err);

}  // namespace qox::fsutil
