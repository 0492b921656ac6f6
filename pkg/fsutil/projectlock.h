// The project's lock: one run at a time changes a project. A command that
// creates, replaces or removes files of a project takes it before its first
// change and holds it until its changes are kept or taken back
// (UndoLog::Lock), so that two runs at once never interleave their writes
// and never undo each other's.
//
//   auto lock = fsutil::LockProject(root);   // "ROOT/.qox.lock"
//   if (!lock) return lock.error();          // another run holds it: fails at once
//
// The lock is a file made at the project's root, locked (flock) while held
// and removed when released. A run killed outright leaves the file unlocked:
// the next run takes it over, so a stale file never blocks anyone.
#pragma once

#include <string>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

inline constexpr const char* kProjectLockName = ".qox.lock";

class ProjectLock {
 public:
  ProjectLock() = default;
  ProjectLock(ProjectLock&& o) noexcept;
  ProjectLock& operator=(ProjectLock&& o) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  // Releases the lock: the file is removed, then unlocked.
  ~ProjectLock();

  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  friend Result<ProjectLock> LockProject(const std::string& root);
  ProjectLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Release();
  int fd_ = -1;
  std::string path_;
};

// Takes the lock of the project rooted at root (an existing directory),
// without waiting: held by another run, it fails at once with
// "another qox run is changing the project (it holds "ROOT/.qox.lock"); try
// again once it has ended". A root we may not write (a read-only tree) is
// not locked: an empty lock comes back, and the writes themselves fail.
Result<ProjectLock> LockProject(const std::string& root);

// The root to lock for a change at path: the nearest directory at or above
// path's parent that holds marker (the project's file), else the nearest
// existing directory at or above path's parent.
std::string LockRootFor(const std::string& path, const std::string& marker);

}  // namespace qox::fsutil
