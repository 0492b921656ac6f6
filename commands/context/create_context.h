// The `context create-context` command: adds a context and makes it current.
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
struct CreateContextOptions {
  std::string Name;  // <name>

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runCreateContext.
std::unique_ptr<cli::Command> NewCmdCreateContext(qox::context::ExecutionContext& ec,
                                                  std::function<Err(const CreateContextOptions&)> runF = nullptr);

// Adds the empty context and makes it the current one.
Err runCreateContext(const CreateContextOptions& opts);

}  // namespace qox::commands::context
