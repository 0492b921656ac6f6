// The `run` command: runs a named script of the project context file in the
// project root, with its output on the terminal.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::run {

// What the command works with: its argument, then what it takes from the run.
struct RunOptions {
  std::string Script;  // <script-name>

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project root above the working directory
  std::function<Result<std::string>()> Getwd;       // the working directory
};

// The command; it calls runF with the options when given, else runRun.
std::unique_ptr<cli::Command> NewCmdRun(qox::context::ExecutionContext& ec,
                                        std::function<Err(const RunOptions&)> runF = nullptr);

// Runs the script's line with /bin/sh in the project root, no input. The
// spinner turns before and after the script, never while it runs.
Err runRun(const RunOptions& opts);

}  // namespace qox::commands::run
