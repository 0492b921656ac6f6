// The `context get-current-context` command: shows the current context.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/output/format.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::context {

// What the command takes from the run.
struct GetCurrentContextOptions {
  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runGetCurrentContext.
std::unique_ptr<cli::Command> NewCmdGetCurrentContext(
    qox::context::ExecutionContext& ec, std::function<Err(const GetCurrentContextOptions&)> runF = nullptr);

// Prints the current context's name and values.
Err runGetCurrentContext(const GetCurrentContextOptions& opts);

}  // namespace qox::commands::context
