// What the codemod commands share: the refusals of the interactive ones, the
// --dir flag and its absolute form, and the v2 supergraph configs of a
// project to work on.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "commands/common/common.h"
#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/errs/errs.h"
#include "pkg/context/execution_context.h"
#include "pkg/output/format.h"

namespace qox::log {
class Logger;
}

namespace qox::commands::codemod {

// Both hold the project's lock at projectRoot from before the step reads
// anything until the run ends: another run changing the project fails this
// one at once.
//
// Runs a step of a codemod as one change: every file it writes is staged
// (and reads back as staged), and all are put in place together once the
// step succeeds; nothing is when it fails or the run is interrupted. A file
// under the project root that a symbolic link leads out of it is left alone
// and named in a warning.
Err AsOneChange(const std::string& projectRoot, const log::Logger& logger, const std::function<Err()>& step);

// Runs a step of a codemod that changes files one at a time as the user
// agrees: each file it writes is put in place at once (atomically), so that
// what the step reports as written is, and stays when a later file fails or
// the run is interrupted. A file under the project root that a symbolic link
// leads out of it is not written: its write fails.
Err FileByFile(const std::string& projectRoot, const std::function<Err()>& step);

// --dir: required, completed as a directory name.
void AddDirFlag(cli::Command& cmd, std::string* value);

// The --dir flag and the login check of an upgrade command, and its RunE: the
// output format, --no-prompt, the run's parts and the working directory put
// into the options, then run called with them.
template <class Options>
void BindUpgrade(qox::context::ExecutionContext& ec, cli::Command& cmd, std::shared_ptr<Options> opts,
                 std::function<Err(const Options&)> run) {
  AddDirFlag(cmd, &opts->Dir);
  cmd.PreRunE = LoginCheck(ec, "PreRunE");
  cmd.RunE = [&ec, opts, run](cli::Command& c, const cli::Args&) -> Err {
    opts->NoPrompt = ec.Settings.NoPrompt;
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return run(*opts);
  };
}

// The interactive codemods refuse the output formats exactly "json" and "yaml", then
// --no-prompt: "Format %q not supported for this command.", "Flag --%s is not
// supported for this command.".
Err RefuseNonInteractive(const output::Format& outFormat, bool noPrompt);

// path made absolute (lexically) against the working directory; the error is
// the working directory's.
Result<std::string> MakeAbsolute(const std::string& path, const std::function<Result<std::string>()>& getwd);

// The validly named supergraph configs of version "v2" at the project root
// (absolute when the root is), in directory order, after the naming warning
// for badly named ones: "no" there gives an empty list.
Result<std::vector<std::string>> runPrerequisitesAndGetSupergraphFilePaths(const std::string& projectRoot,
                                                                           const std::string& projectVersion,
                                                                           std::ostream& out,
                                                                           const cmdprompter::Terminal& term = {});

}  // namespace qox::commands::codemod
