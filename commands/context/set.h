// The `context set` command: sets a key of a context.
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
struct SetOptions {
  std::string Key;      // <key>
  std::string Value;    // <value>
  std::string ContextName;  // --context: the context to change (the current one when empty)

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runSet.
std::unique_ptr<cli::Command> NewCmdSet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const SetOptions&)> runF = nullptr);

// Sets the key in the project's context file; a path value is stored
// relative to the file.
Err runSet(const SetOptions& opts);

}  // namespace qox::commands::context
