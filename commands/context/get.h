// The `context get` command: prints the value of a key of a context.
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

// What the command works with: its arguments and flags, then what it takes
// from the run.
struct GetOptions {
  std::string Key;      // <key>
  std::string ContextName;  // --context: the context to read (the current one when empty)

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runGet.
std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);

// Prints {key: value}; a path is shown relative to the working directory.
Err runGet(const GetOptions& opts);

}  // namespace qox::commands::context
