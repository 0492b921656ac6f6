// Taking back what a run wrote when a later step of the same run fails, so
// that the same command can simply be run again: each step notes what it is
// about to change, and a failure puts it all back.
//
//   fsutil::UndoLog undo;                       // an interrupt now waits for it
//   if (Err e = undo.Lock(projectRoot)) return e; // one run at a time
//   if (Err e = undo.KeepFile(envFile)) return e;
//   ... write envFile ...
//   if (Err e = undo.KeepDir(dir)) return e;
//   ... fill dir ...
//   if (failed) undo.UndoSaying(logger, ctx, "init");  // or: undo.Commit();
//
// The user's own files come back first: every file that existed before the
// run is put back before any new file or directory is removed, so that a
// long removal (a package of thousands of files on a slow disk) never keeps
// an env file holding the run's secrets. Each file put back and each path
// removed tells the interrupt's wait that the undo moves on
// (process::CleanupProgressed): an undo that goes on is not cut, however
// long it takes. One that stops moving on is cut when the wait gives up, and
// the process's end then says what is left ("stopped with 2900 paths left in
// "app/connector/mydb"").
//
// It is the one way a command changes several files or a tree: it holds the
// project's lock from Lock until everything is kept or put back, makes the
// directories it takes back itself (exclusively: one that appears meanwhile
// is not this run's), and only removes what this run made.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "pkg/errs/errs.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/log/log.h"
#include "pkg/process/process.h"
#include "pkg/runctx/runctx.h"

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
  // is being ended) or the file removed. A path kept already keeps what it
  // held first. Fails when the file cannot be read.
  Err KeepFile(const std::string& path);

  // After this run made the new file at path exclusively (a name taken
  // meanwhile fails the creation, WriteNewFileAtomic): it is removed again.
  // Noted after the creation, so that a file another run made is never
  // taken for this run's.
  void Made(const std::string& path);

  // Takes the project's lock (LockProject) at root, held until Undo or
  // Commit is over; fails at once when another run holds it. Taken before
  // the first change is kept.
  Err Lock(const std::string& root);

  // Before dir is filled: a directory that does not exist yet is made now
  // with its missing parents (0755), each exclusively, and removed again
  // with everything in it, and so are the parents this run made for it when
  // left empty; a directory that appears meanwhile is not this run's ("mkdir
  // DIR: file exists"). One that exists and is empty is emptied again. A
  // directory that holds anything now is left to the KeepFile entries of
  // what is written in it.
  Err KeepDir(const std::string& dir);

  // Puts back everything kept and forgets it: first the files that existed
  // before (the latest kept first), then the new files are removed, then
  // the directories emptied or removed. What could not be put back is named
  // in the error (each failure is tried past).
  Err Undo();

  // Undo, said on logger as a command that failed after its first write
  // says it: "Reverted the changes made by the failed COMMAND" (a line that
  // still goes out after an interrupt's own; said only when something was
  // put back or removed), or a warning "Unable to revert
  // every change made by the failed COMMAND: ..." naming what is left, also
  // when the process ends in the middle of it. After an interrupt, the line
  // waits (at most 5 s) for ctx to be cancelled: the signal watcher cancels
  // the run once it has written the interrupt's line, which comes first.
  // Says nothing when nothing was kept.
  void UndoSaying(const log::Logger& logger, const runctx::Context& ctx, std::string_view command);

  // Keeps every change: nothing is put back.
  void Commit();
  // Nothing is kept (yet, or any more).
  bool Empty() const { return entries_.empty(); }

  // While Undo runs: what is left of it, as the warning names it ("2900
  // paths left in "app/connector/mydb"", "3 paths left: ".env" not put back,
  // "app/x.vqd", 1 in "app/y""); empty when nothing is. Safe to call from
  // another thread.
  std::string Left() const;

 private:
  struct Entry {
    std::string Path;
    bool IsDir = false;
    std::optional<std::string> Content;  // a file's content before; none: it did not exist
    mode_t Mode = 0644;
    bool Existed = false;                // a directory: it existed (and was empty)
    std::vector<std::string> Created;    // a directory: it and the parents made for it, the deepest first
  };
  Err UndoEntry(const Entry& e);
  Err RemoveTree(const std::string& root, bool keepRoot);
  // Counts the paths left in each directory of order_ from from on.
  void CountTrees(size_t from);
  // The exit hook: says what is left of the undos under way.
  static void SayWhatIsLeft();
  // One path removed (or put back): Left counts it, the interrupt's wait
  // sees the undo move on.
  void Moved();

  std::vector<Entry> entries_;
  std::optional<process::PendingCleanup> pending_;
  ProjectLock lock_;
  size_t moved_ = 0;  // the paths the last Undo put back or removed

  // What Left reads while Undo runs, under mu_.
  mutable std::mutex mu_;
  std::vector<const Entry*> order_;  // the entries in the order undone
  size_t next_ = 0;                  // the first of order_ not done
  std::vector<std::optional<size_t>> counts_;  // a directory's paths, once counted
  std::optional<size_t> treeLeft_;   // the paths left in the directory being removed
  std::optional<log::Logger> sayer_; // who says what is left should the process end meanwhile
  std::string command_;
};

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called with the path before each removal an undo makes
// (a file unlinked, a directory removed).
inline std::function<void(const std::string&)> beforeRemove;
}  // namespace detail
#endif

}  // namespace qox::fsutil
