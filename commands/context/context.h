// The `context` command group: read and change the project context file
// (".trelvo/context.yaml") from the command line.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::context {

// The group with its seven commands.
std::unique_ptr<cli::Command> NewCmdContext(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::context
