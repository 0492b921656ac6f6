// The `context get-context` command: lists the contexts, or shows one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
struct GetContextOptions {
  std::optional<std::string> Name;  // [name]: the context to show (further arguments are ignored)

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory: the project is looked for from it
};

// The command; it calls runF with the options when given, else runGetContext.
std::unique_ptr<cli::Command> NewCmdGetContext(qox::context::ExecutionContext& ec,
                                               std::function<Err(const GetContextOptions&)> runF = nullptr);

// Without a name, the names of the contexts with the current one marked;
// with one, that context's values.
Err runGetContext(const GetContextOptions& opts);

}  // namespace qox::commands::context
