// The `context set-current-context` command: selects the current context.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::context {

// What the command works with: its arguments and flags, then what it takes
// from the run.
struct SetCurrentContextOptions {
  std::string Name;  // <name>: need not be a defined context

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runSetCurrentContext.
std::unique_ptr<cli::Command> NewCmdSetCurrentContext(
    qox::context::ExecutionContext& ec, std::function<Err(const SetCurrentContextOptions&)> runF = nullptr);

// Makes the named context the current one.
Err runSetCurrentContext(const SetCurrentContextOptions& opts);

}  // namespace qox::commands::context
