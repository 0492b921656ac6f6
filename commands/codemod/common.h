// What the codemod commands share: the refusals of the interactive ones, the
// --dir flag and its absolute form, and the v2 supergraph configs of a
// project to work on.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/cli/command.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/errs/errs.h"
#include "pkg/output/format.h"

namespace qox::log {
class Logger;
}

namespace qox::commands::codemod {

// Runs a step of a codemod as one change: every file it writes is staged
// (and reads back as staged), and all are put in place together once the
// step succeeds; nothing is when it fails or the run is interrupted. A file
// under the project root that a symbolic link leads out of it is left alone
// and named in a warning.
Err AsOneChange(const std::string& projectRoot, const log::Logger& logger, const std::function<Err()>& step);

// --dir: required, completed as a directory name.
void AddDirFlag(cli::Command& cmd, std::string* value);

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
