// Taking back what a run wrote when a later step of the same run fails, so
// that the same command can simply be run again: each step notes what it is
// about to change, and a failure puts it all back, the latest change first.
//
//   fsutil::UndoLog undo;                       // an interrupt now waits for it
//   if (Err e = undo.KeepFile(envFile)) return e;
//   ... write envFile ...
//   if (Err e = undo.KeepDir(dir)) return e;
//   ... fill dir ...
//   if (failed) { Err left = undo.Undo(); ... }  // or: undo.Commit();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "pkg/errs/errs.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

class UndoLog {
 public:
  // From the first change kept until Undo or Commit, an interrupt of the
  // run waits for the log (process::PendingCleanup): the command's thread,
  // which sees its run cancelled, undoes and only then lets the process end.
  UndoLog() = default;
  // Undoes what is left, should neither Undo nor Commit have been called.
  ~UndoLog();
  UndoLog(const UndoLog&) = delete;
  UndoLog& operator=(const UndoLog&) = delete;

  // Before path is written or created: its content now (or that it does
  // not exist) is kept, to be written back (atomically, also while the run
  // is being ended) or the file removed. Fails when the file cannot be read.
  Err KeepFile(const std::string& path);

  // Before dir is created or filled: a directory that does not exist yet is
  // removed again with everything in it, and so are the parents that this
  // run created for it when left empty; one that exists and is empty is
  // emptied again. A directory that holds anything now is left to the
  // KeepFile entries of what is written in it.
  Err KeepDir(const std::string& dir);

  // Puts back everything kept, the latest first, and forgets it. What could
  // not be put back is named in the error (each failure is tried past).
  Err Undo();
  // Keeps every change: nothing is put back.
  void Commit();
  // Nothing is kept (yet, or any more).
  bool Empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::string Path;
    bool IsDir = false;
    std::optional<std::string> Content;  // a file's content before; none: it did not exist
    mode_t Mode = 0644;
    bool Existed = false;                // a directory: it existed (and was empty)
    std::vector<std::string> Created;    // a directory: it and the parents made for it, deepest first
  };
  Err UndoEntry(const Entry& e) const;

  std::vector<Entry> entries_;
  std::optional<process::PendingCleanup> pending_;
};

}  // namespace qox::fsutil
