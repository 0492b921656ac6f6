// The project's lock: one run at a time changes a project. Every change of
// a file inside a project (a directory holding the project's file,
// kProjectRootMarker, or below it) is made while the run holds that project's
// lock: the writers of this package take it themselves (LockForChange, in
// the atomic and staged writes, the undo log, the unpacker's files and the
// removals and renames of tree.h), so that no command can forget it. A
// command that reads what it is about to change takes it before the read
// (HoldProjectLock, UndoLog::Lock), so that no other run changes the files
// in between. Two runs at once never interleave their writes and never undo
// each other's; the second fails at once:
//
//   another qox run is changing the project (it holds "ROOT/.qox.lock");
//   try again once it has ended
//
// The lock is the file ".qox.lock" made at the project's root, locked
// (flock) while held and removed when released (OpenLockFile, filelock.h),
// only while it is still the file this run locked. Within one run it is taken
// again at once (the holds are counted), and a lock the run holds at a
// directory covers every change below it. A run killed outright leaves the
// file unlocked: the next run takes it over, so a stale file never blocks
// anyone. Whatever ends the run (process::Exit) releases what it holds.
//
// A program that qox starts to change the project for it (the metadata
// tool) gets qox's lock as an open descriptor (AdoptProjectLock): its
// changes are made under qox's hold, and it never waits for its parent.
#pragma once

#include <string>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

inline constexpr const char* kProjectLockName = ".qox.lock";
// The file that marks a project's root.
inline constexpr const char* kProjectRootMarker = "trelvo.yaml";

// One hold of a project's lock; the lock goes with the run's last hold.
class ProjectLock {
 public:
  ProjectLock() = default;
  ProjectLock(ProjectLock&& o) noexcept;
  ProjectLock& operator=(ProjectLock&& o) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  // Gives up this hold; with the run's last one the file is removed, then
  // unlocked.
  ~ProjectLock();

  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The locked descriptor, for a child that changes the project under this
  // hold (AdoptProjectLock): -1 when not held.
  int Descriptor() const { return fd_; }

 private:
  friend Result<ProjectLock> LockProject(const std::string& root);
  ProjectLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void Release();
  int fd_ = -1;
  std::string path_;
};

// Takes the lock of the project rooted at root (an existing directory),
// without waiting. Held by another run, it fails at once with the message
// above; held by this run, it is held once more. A lock file that cannot be
// made fails clearly ("cannot make qox's project lock: open PATH:
// permission denied"), and so does a ".qox.lock" that is not a plain file:
// a directory, a symbolic link (never followed) or a FIFO is named as qox's
// project lock, to be removed.
Result<ProjectLock> LockProject(const std::string& root);

// LockProject, held until the run ends.
Err HoldProjectLock(const std::string& root);

// Before the file or directory at path is created, replaced or removed:
// when a lock this run holds covers path (its root is path's parent or lies
// above it), nothing; else when path lies in a project (kProjectRootMarker in
// path's parent or a directory above it), that project's lock is taken and
// held until the run ends. Outside any project, nothing; and nothing at or
// below the directory of qox's own files (SetOwnFilesDir). Once the run is
// ending (its exit hooks run), nothing: its cleanups go on.
Err LockForChange(const std::string& path);

// The directory of qox's own files (the global configuration under the
// user's home, with the plugin store and the update check's mark): a change
// at or below it, the directory itself included, is no project's, even when
// a project's file lies above it (a home directory that is itself a
// project). A run in another project then never takes, waits for or leaves
// a lock in the home directory for its own files. It is named both as given
// (made absolute) and as it resolves now, links followed. The run sets it
// once it knows it, before its first write there; a later call replaces it,
// "" clears it.
void SetOwnFilesDir(const std::string& dir);

// For a child that qox started under its hold: fd (inherited) is qox's
// locked descriptor of a project's lock file. Once checked (it is that
// file, and its lock is held through it), the changes of this process in
// that project are covered by it. It is removed here only when this
// process ends after its parent (ended outright): it is then the lock's
// last holder. Anything else is ignored: the process then locks what it
// changes itself.
void AdoptProjectLock(int fd);
// The parent that lent this process its lock is gone (ended outright): the
// lock is this process's alone, and goes when it ends. Async-signal-unsafe:
// call it from the signal watcher's thread, not from a handler.
void LenderGone();

// The root to lock for a change at path: the nearest directory at or above
// path's parent that holds marker (the project's file), else the nearest
// existing directory at or above path's parent.
std::string LockRootFor(const std::string& path, const std::string& marker);

}  // namespace qox::fsutil
