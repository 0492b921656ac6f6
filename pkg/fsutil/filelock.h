// A lock on a file of its own, for one run at a time over something that is
// not a project (the executable that `update-cli` replaces):
//
//   auto lock = fsutil::TryLockFile(dir + "/.qox.update.lock", "update lock");
//   if (!lock && fsutil::IsLockHeld(lock.error())) ...  // another run holds it
//
// The file is made if missing, locked (flock) while held and removed when
// released, still locked, so that nothing is left once the lock goes; and
// only while it is still the file this run locked: one that another run put
// in its place (after the file was removed in the middle of the run) is
// that run's, and stays. A run killed outright leaves the file unlocked: the
// next run takes it over.
//
// OpenLockFile is the one opener of qox's lock files (this one and the
// project's, projectlock.h): what is at the name and is not a plain file is
// never followed, waited on or used.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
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
  // Releases the lock: the file is removed (when it is still the one
  // locked), then unlocked.
  ~FileLock();

  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  friend Result<FileLock> TryLockFile(const std::string& path, std::string_view what);
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Release();
  int fd_ = -1;
  std::string path_;
};

// Takes the lock at path (made if missing), without waiting; what names it
// in the errors ("update lock"). Held by another run or process, it fails at
// once with "lock PATH: resource temporarily unavailable" (IsLockHeld); a
// file that cannot be made fails as the system said ("open PATH: permission
// denied"); a directory, a symbolic link (never followed) or any other file
// that is not a plain one at path is named (as given) as qox's lock, to be
// removed:
//
//   qox's update lock "PATH" is a directory, not the file qox makes there:
//   remove it and try again
Result<FileLock> TryLockFile(const std::string& path, std::string_view what);

// Whether err says that the lock of TryLockFile is held by another.
bool IsLockHeld(const Err& err);

// A lock file opened and locked: its descriptor and the file it is.
struct LockedFile {
  int Fd = -1;
  dev_t Dev = 0;
  ino_t Ino = 0;
};

// Opens the lock file at path (made if missing) and locks it without
// waiting, with the errors of TryLockFile (a file that is not a plain one
// named as shown); what is named at path once it is locked. A file removed
// by its holder meanwhile is tried again on the new one.
Result<LockedFile> OpenLockFile(const std::string& path, std::string_view what, const std::string& shown);

// Removes the lock file at path when it is still the file locked through fd
// (which the caller closes after): whether it did.
bool RemoveLockFile(int fd, const std::string& path);

}  // namespace qox::fsutil
