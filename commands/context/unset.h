// The `context unset` command: removes a key from a context.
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
struct UnsetOptions {
  std::string Key;      // <key>
  std::string ContextName;  // --context: the context to change (the current one when empty)

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runUnset.
std::unique_ptr<cli::Command> NewCmdUnset(qox::context::ExecutionContext& ec,
                                          std::function<Err(const UnsetOptions&)> runF = nullptr);

// Removes the key (a key that is not set is no error) and writes the file
// back.
Err runUnset(const UnsetOptions& opts);

}  // namespace qox::commands::context
