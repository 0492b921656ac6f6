// Taking back what a run wrote when a later step of the same run fails, so
// that the same command can simply be run again: each step notes what it is
// about to change, and a failure puts it all back.
//
//   fsutil::UndoLog undo;                       // an interrupt now waits for it
//   if (Err e = undo.Lock(projectRoot)) return e; // one run at a time
//   if (Err e = undo.KeepFile(envFile)) return e;
//   ... write envFile ...
//   if (Err e = undo.KeepDir(dir)) return e;
//   ... fill dir (MkdirAll, WriteFiles, ...) ...
//   if (failed) undo.UndoSaying(logger, ctx, "init");  // or: undo.Commit();
//
// What comes back is what this run changed, and only that. A file kept
// (KeepFile) gets its old content back. In a directory kept (KeepDir), the
// paths this run itself made are noted as this package's writers make them
// (NoteCreated: a file created exclusively or given a free name, a directory
// whose mkdir succeeded), and exactly those are removed, each only while it
// is the file the run wrote, unchanged (the same file, of the same size and
// modification time as right after the run's write): a file another run, the
// user or an editor put there or saved over it meanwhile stays, and so does
// the directory that holds it, and the undo names them as left. So does a
// path kept as missing (KeepFile) that someone made before the run wrote
// it. The directory is resolved once, when kept (a symbolic link to it
// followed then), and the undo works on what was resolved; so is each
// directory the run makes paths in, once for the run.
//
// The user's own files come back first: every file that existed before the
// run is put back before any new file or directory is removed, so that a
// long removal (a package of thousands of files on a slow disk) never keeps
// an env file holding the run's secrets. A put-back that fails for want of
// room (ENOSPC, EDQUOT) is tried again once the removals have made some.
// Each file put back and each path removed tells the interrupt's wait that
// the undo moves on (process::CleanupProgressed): an undo that goes on is not
// cut, however long it takes. One that stops moving on is cut when the wait
// gives up, and the process's end then says what is left ("stopped with 2900
// paths left in "app/connector/mydb"").
//
// It is the one way a command changes several files or a tree: it holds the
// project's lock from Lock until everything is kept or put back.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  // Its thread's writers note what they make in its kept directories from
  // now on (NoteCreated).
  UndoLog();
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
  // meanwhile fails the creation, WriteNewFileAtomic): it is removed again,
  // while it is as it is now.
  // Noted after the creation, so that a file another run made is never
  // taken for this run's.
  void Made(const std::string& path);

  // Takes the project's lock (LockProject) at root, held until Undo or
  // Commit is over; fails at once when another run holds it. Taken before
  // the first change is kept. A root that this run made (a new project's
  // directory) is removed by Undo once the lock is released, after the
  // rest is taken back.
  Err Lock(const std::string& root);

  // Before dir is filled: from now on, what this thread makes through this
  // package's writers in dir (resolved now: a link to it is followed once)
  // is this run's, and so are the missing parents of dir that it makes; the
  // undo removes those, the latest first, and nothing else. KeepDir makes
  // nothing itself (the writers make dir as they fill it, MkdirAll, MakeDir)
  // and never empties a directory that exists. The writers then work on dir
  // as resolved now (ThroughKept): a link on the way that is pointed
  // elsewhere meanwhile changes nothing of the run. Fails only when the
  // working directory cannot be read.
  Err KeepDir(const std::string& dir);

  // Puts back everything kept and forgets it: first the files that existed
  // before (the latest kept first), then the new files are removed, then
  // the new directories (the latest made first), then the put-backs that
  // failed for want of room are tried again. What could not be put back or
  // removed is named in the error (each failure is tried past), and so is a
  // directory of this run's that stays for what others put in it ("kept
  // "app/conn": it holds "app/conn/notes.txt", which this run did not
  // make"), a new file changed since the run wrote it ("kept "app/x.vqd":
  // it changed after this run wrote it") and a path kept as missing that
  // someone made ("kept ".env", which this run did not make").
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
  // Nothing is kept (yet, or any more): no file, and no path made in a kept
  // directory.
  bool Empty() const { return entries_.empty(); }

  // While Undo runs: what is left of it, as the warning names it ("2900
  // paths left in "app/connector/mydb"", "3 paths left: ".env" not put back,
  // "app/x.vqd", 1 in "app/y""); empty when nothing is. Safe to call from
  // another thread.
  std::string Left() const;

 private:
  friend void NoteCreated(const std::string& path, bool dir, const struct stat* written);
  friend void NoteWritten(const std::string& path, const struct stat& written);
  friend std::string ThroughKept(const std::string& path);

  enum class Kind { UserFile, NewFile, NewDir };
  // What the undo knows of a new path: kept as missing (KeepFile) and not
  // written by the run since; made by the run, its content not yet
  // complete (a directory, a file still being written through its
  // descriptor); written by the run, as Id says.
  enum class State : unsigned char { Missing, Made, Wrote };
  // A file as the run wrote it, in 8 bytes: a hash of its device, inode,
  // size and modification time (in nanoseconds) right after the write (not
  // the change time, which a link or a rename moves).
  static uint64_t WrittenOf(const struct stat& st);
  static constexpr uint32_t kNone = UINT32_MAX;
  // One path kept, made or written, in 24 bytes: a run may make thousands.
  // A path made in a directory (the many files of a tree) is its name
  // there (names_) in its place (places_); a path given to KeepFile or
  // Made is whole, in kept_.
  struct Entry {
    uint32_t Name = 0;       // names_ reference, when not Whole
    uint32_t Place = kNone;  // places_ index, or kept_ index when Whole
    uint32_t Group = kNone;  // roots_ index of the kept directory it was made in
    Kind What = Kind::NewFile;
    State Now = State::Made;
    bool Whole = false;
    uint64_t Id = 0;  // WrittenOf the file, when Now is Wrote
  };
  // A path given to KeepFile or Made.
  struct KeptFile {
    std::string Path;                    // resolved: what the undo works on
    std::string Shown;                   // as the run named it
    std::optional<std::string> Content;  // a user's file: its content before
    mode_t Mode = 0644;
  };
  // A directory the run makes paths in, resolved once: as the writers name
  // it (placeOf_'s key), which is mostly also its real path and the name
  // the run shows, and those where they differ.
  struct Place {
    struct Names {
      std::string Real;   // resolved: what the undo works on
      std::string Shown;  // as the run names it
    };
    const std::string* Key = nullptr;
    std::unique_ptr<Names> Other;  // where Real or Shown is not Key
    uint32_t Root = kNone;         // roots_ index of the kept directory that holds it
    const std::string& RealPath() const { return Other ? Other->Real : *Key; }
    const std::string& ShownPath() const { return Other ? Other->Shown : *Key; }
  };
  // A directory kept: what is made at or below Path (resolved), and the
  // parents of Path below Base (its nearest existing part), is this run's.
  struct Root {
    std::string Path;
    std::string Base;
    std::string Shown;
    std::string Named;  // Shown, absolute and clean: the writers' paths in it go to Path
  };
  // The root that holds path (resolved), if any.
  const Root* Holding(const std::string& path) const;
  // The place of the directory dir (absolute and clean, as the writers name
  // it), resolved the first time it is asked for; kNone when it cannot be.
  uint32_t PlaceOf(const std::string& dir);
  // A new place: dir as the writers name it, real as resolved, shown as the
  // run names it (unless it lies in a kept directory reached through a link).
  uint32_t AddPlace(const std::string& dir, std::string real, std::string shown);
  // The entry of the resolved path real (name in place, or kNone to find
  // the place), if any; the first call indexes the paths made so far.
  Entry* Find(uint32_t place, std::string_view name, const std::string& real);
  // The entry of the resolved path real among those given to KeepFile and
  // Made (a run has few), if any.
  Entry* FindKept(const std::string& real);
  // A name of a made path, in names_: stored once, NUL-ended, in blocks
  // that never move.
  uint32_t Store(std::string_view name);
  std::string_view NameOf(const Entry& e) const;
  // A new path noted in place (made in the kept directory group, if any):
  // st the file as written, or null. A path not held by a kept directory
  // (held false) is noted only when it was kept as missing; false when
  // nothing was noted.
  bool Note(uint32_t place, std::string_view name, bool dir, const struct stat* st, uint32_t group, bool held);
  void Add(Entry e);
  std::string PathOf(const Entry& e) const;
  std::string ShownOf(const Entry& e) const;
  std::string GroupOf(const Entry& e) const;
  // kept: the paths of this run that stay for what others put in them, or
  // changed.
  Err UndoEntry(const Entry& e, std::unordered_set<std::string>& kept);
  // The exit hook: says what is left of the undos under way.
  static void SayWhatIsLeft();
  // One path removed (or put back): the interrupt's wait sees the undo move
  // on.
  void Moved();
  void Clear();

  std::deque<Entry> entries_;  // a deque: a run of many files never copies them all to grow
  std::vector<std::unique_ptr<char[]>> names_;
  size_t namesUsed_ = 0;  // in the last block
  std::vector<KeptFile> kept_;
  std::vector<uint32_t> keptEntries_;  // the entries of kept_ files, to find them by path
  // The entries made in places, by place and name: built the first time a
  // path already noted is looked up (a file the run writes twice, KeepFile
  // after the run made the file), kept up from then on.
  std::unordered_multimap<size_t, uint32_t> byName_;
  bool indexed_ = false;
  std::deque<Place> places_;
  std::unordered_map<std::string, uint32_t> placeOf_;  // a directory as the writers name it to its place
  std::vector<Root> roots_;
  bool undoing_ = false;  // no path is noted while the undo runs
  std::optional<process::PendingCleanup> pending_;
  ProjectLock lock_;
  size_t moved_ = 0;  // the paths the last Undo put back or removed

  // What Left reads while Undo runs, under mu_.
  mutable std::mutex mu_;
  std::vector<const Entry*> order_;  // the entries in the order undone
  size_t next_ = 0;                  // the first of order_ not done
  std::optional<log::Logger> sayer_; // who says what is left should the process end meanwhile
  std::string command_;
};

// For this package's writers, right after they made a new path (a file
// created exclusively or given a free name, a directory whose mkdir
// succeeded): the innermost undo log of this thread whose kept directories
// hold it notes it as its run's own. Nothing when none does. A path made in
// a kept directory as it was resolved (ThroughKept) is named the way the
// directory was. written is the file as the run wrote it (its stat right
// after the write, which the undo compares with before removing it), or
// null while its content is still to come (NoteWritten gives it then). The
// directory that holds path is resolved once for the run, not at each path.
void NoteCreated(const std::string& path, bool dir, const struct stat* written = nullptr);

// For this package's writers, once they have written path whole: the
// content of a file they created (through its descriptor), or a file they
// put over path. When an undo log of this thread has path as its run's new
// file (noted made, or kept as missing), the undo now takes written as what
// its run wrote there; nothing else is noted.
void NoteWritten(const std::string& path, const struct stat& written);

// For this package's writers, before they change path: when path lies in a
// directory that an undo log of this thread keeps, named as it was kept and
// reached then through a symbolic link, the same place in the directory as
// resolved then; else path as it is. A run writes where its undo looks,
// even when the link is pointed elsewhere in the middle of the run: what it
// made is all taken back, and nothing is made in the link's new target.
std::string ThroughKept(const std::string& path);
// err as the writer's caller named it: a path error whose path is real (what
// ThroughKept gave for given) or lies below it names given in its place.
Err NamedAsGiven(Err err, const std::string& real, const std::string& given);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called with the path before each removal an undo makes
// (a file unlinked, a directory removed).
inline std::function<void(const std::string&)> beforeRemove;
}  // namespace detail
#endif

}  // namespace qox::fsutil
