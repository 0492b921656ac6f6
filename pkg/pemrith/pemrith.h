// The metadata tool: a program of our own (tools/pemrith) carried inside qox.
// Every runner writes the tool out to a fresh private file in the temporary
// directory, runs it once with a command line of fixed words and the
// caller's values, lets its output (both streams) flow to the caller's
// writer, records that output in the usage event when it fails, and removes
// the file on every way out (a copy left by a qox that was killed outright
// goes with the next run).
//
//   pemrith::Call call{.Context = ec.Context, .Event = ec.Run.TelemetryEvent.get(),
//                      .Out = &ec.IO.Stdout, .Logger = &ec.Logger, .ProjectDir = root};
//   Err err = pemrith::ShowDataConnectorLink(call, {.SubgraphConfigPath = path, .LinkName = "mydb"});
//
// The tool is judged by its exit status only; its output is read back just
// for the compatibility date. Cancelling the run ends the tool, but not in
// the middle of its commit (kCommitFdEnv).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/runctx/runctx.h"

namespace qox::log {
class Logger;
}
namespace qox::telemetry {
class CliEvent;
}

namespace qox::pemrith {

// The tool's bytes as built into qox (read-only data of the program).
std::string_view EmbeddedImage();

// The variable naming the process id of the qox that runs the tool: the tool
// ends when that process does (and at once when it is gone already).
inline constexpr const char* kParentEnv = "QOX_PEMRITH_PARENT_PID";

// The variable naming the descriptor (a stream socket) on which the tool
// tells qox about its commit, one byte a step: kCommitBegins before it puts
// the first of its files in place, kCommitGoesOn after it put one in place
// (always after the first; after the others only once qox has read every
// byte before, so that the socket never fills and no later step is lost),
// kCommitDone once every file is in place, kCommitEnds once the commit is
// over, done or not (a file it could not put in place). When a run is
// cancelled, qox lets a commit under way finish before it kills the tool, as
// long as the commit goes on: a KILL in its middle would leave some files
// new and the others old.
inline constexpr const char* kCommitFdEnv = "QOX_PEMRITH_COMMIT_FD";
inline constexpr char kCommitBegins = 'B';
inline constexpr char kCommitGoesOn = '.';
inline constexpr char kCommitDone = 'D';
inline constexpr char kCommitEnds = 'E';

// The variable naming the descriptor on which the tool gets the project's
// lock (fsutil::AdoptProjectLock): qox holds it around every run of the
// tool that changes the project, and the tool's own changes are made under
// that hold instead of waiting for it.
inline constexpr const char* kLockFdEnv = "QOX_PEMRITH_LOCK_FD";

// What every run of the tool gets from its caller.
struct Call {
  runctx::Context Context;               // cancelling it ends the tool
  telemetry::CliEvent* Event = nullptr;  // gets "error-context" when the tool fails
  std::ostream* Out = nullptr;           // the tool's standard output and error
  const log::Logger* Logger = nullptr;   // the debug line "Executing the command"
  std::string ProjectDir;                // the absolute project root ("--projectDir")
  std::string_view Image = EmbeddedImage();  // the program that runs
  // The rest of the caller's change, which goes with the tool's files (a
  // config naming what the tool renamed): run once the tool has ended, when
  // it reported its commit done (every file in place), whatever ended it, so
  // that the two are one change; never after a commit that began and did not
  // finish (the tool failed in it, or was killed), which the run's log then
  // says. It runs also after an interrupt, which waits for it, and must
  // write as a cleanup does (fsutil::RestoreFileAtomic). Its error is the
  // run's when the tool's is none.
  std::function<Err()> AfterCommit;
};

// A subgraph config and one of its DataConnectorLinks.
struct LinkOpts {
  std::string SubgraphConfigPath;
  std::string LinkName;
};

// Adding models, commands or relationships from a link's schema element
// Name (a glob when Pattern is "glob", else the literal name).
struct AddOpts {
  std::string SubgraphConfigPath;
  std::string LinkName;
  std::string Name;
  std::string Pattern;
  // Relationships only: both or neither reach the tool.
  std::string FkName;
  std::string FkCollection;
};

// Refreshing existing models or commands named by Name.
struct UpdateOpts {
  std::string SubgraphConfigPath;
  std::string Name;
  std::string Pattern;
};

// A metadata upgrade over the documents found through either config (either
// may be empty).
struct CodemodOpts {
  std::string SupergraphConfigPath;
  std::string SubgraphConfigPath;
};

// Root-field and type-name prefixes: the previous ones are removed where
// given, the new ones added unless present.
struct RenamePrefixesOpts {
  std::string SubgraphConfigPath;
  std::string FromGraphqlRootField;
  std::string GraphqlRootField;
  std::string FromGraphqlTypeName;
  std::string GraphqlTypeName;
};

// "error tracking all entities: %w"
Err TrackAllEntities(const Call& call, const LinkOpts& opts);
// "error showing details of DataConnectorLink: %w"
Err ShowDataConnectorLink(const Call& call, const LinkOpts& opts);
// "error adding model: %w", "error adding command: %w",
// "error adding relationship: %w"
Err AddModel(const Call& call, const AddOpts& opts);
Err AddCommand(const Call& call, const AddOpts& opts);
Err AddRelationship(const Call& call, const AddOpts& opts);
// "error updating model: %w", "error updating command: %w"
Err UpdateModel(const Call& call, const UpdateOpts& opts);
Err UpdateCommand(const Call& call, const UpdateOpts& opts);
// The run's error unchanged.
Err UpgradeObjectBoolExpsCodemod(const Call& call, const CodemodOpts& opts);
Err UpgradeGraphqlConfigAggregateCodemod(const Call& call, const CodemodOpts& opts);
Err RenameGraphqlPrefixes(const Call& call, const RenamePrefixesOpts& opts);

// The date a new project's CompatibilityConfig carries: what the tool prints,
// trimmed, not checked. Call's Out and ProjectDir are not used: nothing
// reaches the terminal.
Result<std::string> GetCompatibilityConfigDate(const Call& call);

}  // namespace qox::pemrith
