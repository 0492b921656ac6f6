// The pieces the runners are made of, for the package's own tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::pemrith::detail {

// The private copy of the tool in the temporary directory (TMPDIR, else
// "/tmp"): Dir as the temporary directory was given, Name the file's base
// name, Cleanup removes it (a failure to remove is ignored).
struct TempBinary {
  std::string Dir;
  std::string Name;
  std::function<void()> Cleanup;
};
Result<TempBinary> createBinTempFile(std::string_view image);

// How long a commit under way may go without a word of progress before a
// cancellation kills the tool all the same.
inline constexpr std::chrono::milliseconds kCommitStall{10000};

// qox's end of the socket on which the tool reports its commit
// (kCommitFdEnv); the tool's end goes to the child and is closed here once
// it started.
class CommitReports {
 public:
  static Result<std::shared_ptr<CommitReports>> Open(std::chrono::milliseconds stall = kCommitStall);
  ~CommitReports();
  CommitReports(const CommitReports&) = delete;
  CommitReports& operator=(const CommitReports&) = delete;

  int ToolEnd() const { return tool_; }
  void CloseToolEnd();
  // Reads what the tool reported since: whether it is inside a commit that
  // went on (began or made progress) within the stall limit.
  bool InProgress();
  // Reads what the tool reported since: whether a commit ever began, and
  // whether its last one put a file in place, and every file (done).
  bool Began() {
    (void)InProgress();
    return began_;
  }
  bool Placed() {
    (void)InProgress();
    return placed_;
  }
  bool Done() {
    (void)InProgress();
    return done_;
  }

 private:
  CommitReports(int ours, int tool, std::chrono::milliseconds stall) : ours_(ours), tool_(tool), stall_(stall) {}
  int ours_, tool_;
  std::chrono::milliseconds stall_;
  bool committing_ = false;
  bool began_ = false;
  bool placed_ = false;
  bool done_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Runs the tool once with args after its name.
struct RunOptions {
  std::vector<std::string> Args;
  std::vector<std::string> Env;  // extra "NAME=value" entries
  // The command line changes no file: a run ended meanwhile has nothing of
  // the user's to take back, only the tool's copy to remove; the project is not locked for it.
  bool ReadOnly = false;
};
Err invokeBinary(const Call& call, const RunOptions& opts);

// The tool's kind word for a schema element's entity type: "command" for
// "functionOrProcedure", "relationship" for "relationship" when adding,
// else "model".
std::string KindWord(std::string_view entityType, bool adding);

Err addEntity(const Call& call, const AddOpts& opts, std::string_view entityType,
              const std::vector<std::string>& extraArgs);
Err updateEntity(const Call& call, const UpdateOpts& opts, std::string_view entityType);

// A value as a shell would read it back unchanged: as it is when it is a
// plain word (letters, digits and _-.,/:=@%+), else in single quotes with
// each "'" written as '\''. Only the logged command line uses it; the tool
// gets every value as one argument as it is.
std::string quoted(std::string_view value);

}  // namespace qox::pemrith::detail
