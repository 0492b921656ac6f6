// Rewriting several files as one change. Every new content is staged first:
// written, flushed and synced beside its target (".NAME.staged-XXXXXX"), after
// the checks the rename will need (an existing target is a regular file we
// may write, a new one's name is free, the directory takes new files). Then
// Commit renames them all over their targets in one short pass.
//
// A failure or an interrupt before that pass leaves every target as it was
// and removes the staged files. An interrupt or terminate signal that comes
// during the pass waits for the pass to end. What can still leave a mix of
// old and new files: the process killed outright (SIGKILL, power loss)
// inside the pass, or a rename failing inside it (its error says how many
// files were replaced already).
//
// A writer made with Put::AtOnce stages nothing: each file is written
// atomically the moment it is given (the same checks and rules for links),
// for a change made file by file, where what was reported as written must
// be, and stays when a later step fails.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

struct StageOptions {
  mode_t NewMode = 0644;   // a new file's mode, less the umask; an existing file keeps its own
  bool Exclusive = false;  // the target must not exist, when staged and when renamed
};

// Where path really leads when it lies under root (both absolute) and a
// symbolic link on the way takes it out of root: that real path. Empty when
// path stays inside root, or lies outside root by its own name (a path the
// user named outside is theirs to write).
std::string LeadsOutOf(const std::string& root, const std::string& path);

// A target that was left alone: a symbolic link leads it out of the root.
struct SkippedTarget {
  std::string Path;      // as given to Stage
  std::string LeadsTo;  // where the link leads
};

class StagedWriter {
 public:
  enum class Put {
    Together,  // at Commit, in one pass
    AtOnce,    // by Stage itself
  };

  // Targets under root are never written through a symbolic link that leads
  // out of it: Stage skips them (Skipped), or with Put::AtOnce fails ("write
  // PATH: a symbolic link leads out of ROOT to REAL"). An empty root checks
  // nothing.
  explicit StagedWriter(std::string root = "", Put put = Put::Together);
  ~StagedWriter();  // discards what was staged and not committed
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;

  // Stages data as the new content of path. A symbolic link at path is
  // followed (the link stays). Staging the same target again replaces the
  // earlier content. Errors name the target: "open PATH: permission denied"
  // for a file we may not write, "create PATH: file exists" for an
  // exclusive one that exists, "write PATH: interrupted system call" once
  // the run is being ended.
  Err Stage(const std::string& path, std::string_view data, StageOptions opts = {});

  // The rename pass. Nothing is renamed once an interrupt has arrived.
  Err Commit();
  // Removes the staged files; the targets stay as they are.
  void Discard();

  size_t Staged() const { return staged_.size(); }
  const std::vector<SkippedTarget>& Skipped() const { return skipped_; }

  // While a Scope is alive, WriteOrStage stages into the writer and
  // ReadDocument reads the staged content of a file, so that a step that
  // reads back what it changed sees its change. One Scope at a time, made
  // by the thread that runs the command (the reads may come from helper
  // threads it waits for).
  class Scope {
   public:
    explicit Scope(StagedWriter& w);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    StagedWriter* prev_;
  };

  // The content staged for path (as given, or the file it leads to); null
  // when none.
  const std::string* Content(const std::string& path) const;

 private:
  struct Entry {
    std::string Given;   // the path as given, absolute
    std::string Target;  // the file renamed over (a link at the given path resolved)
    std::string Temp;
    std::string Data;
    bool Exclusive = false;
  };
  std::string root_;
  Put put_;
  std::vector<Entry> staged_;
  std::vector<SkippedTarget> skipped_;
};

// Inside a StagedWriter::Scope: stages data as path's new content.
// Elsewhere: WriteFileAtomic. The writers of the documents that commands
// of several files rewrite go through it.
Err WriteOrStage(const std::string& path, std::string_view data, mode_t newMode = 0644);

// What the Scope in force has staged for path; null outside a Scope or
// when nothing is.
const std::string* StagedContent(const std::string& path);

// Removes the staged files of every writer and makes later stages and
// commits fail, so that a run being ended leaves none; a rename pass under
// way finishes first. Registered to run at process::Exit; the metadata
// tool's signal watcher ends through it.
void RemoveStagedFiles();

// What a rename pass tells its watcher: Begins before the first rename of a
// pass that goes ahead, Renamed after each file put in place, Done once every
// file is in place and its directories synced (never when a rename failed),
// Ends once the pass is over and its leftovers removed (also when a rename
// failed in it).
enum class CommitStep { Begins, Renamed, Done, Ends };
// Sets the process's one watcher of rename passes (null: none), for a
// process whose parent must not end it in the middle of one (the metadata
// tool tells qox). It runs on the committing thread, inside the pass and
// under the writers' lock (the end of the run waits for the pass's last
// step): it must be quick and touch no staged writer.
void WatchCommits(void (*watcher)(CommitStep));

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called with the number of files staged so far after
// each one.
inline std::function<void(size_t)> afterStage;
// Test builds only: with TRELVO_QOX_TEST_PAUSE_STAGED=N:FILE in the
// environment, the run stops once N files are staged, after writing the
// process id to FILE, until a signal ends it.
void PauseWhenStaged();
}  // namespace detail
#endif

}  // namespace qox::fsutil
