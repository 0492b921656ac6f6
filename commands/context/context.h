// The `context` command group: read and change the project context file
// (".trelvo/context.yaml") from the command line.
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands::context {

// The group with its seven commands.
std::unique_ptr<cli::Command> RootCmd(qox::context::ExecutionContext& ec);

std::unique_ptr<cli::Command> Get(qox::context::ExecutionContext& ec);
std::unique_ptr<cli::Command> Set(qox::context::ExecutionContext& ec);
std::unique_ptr<cli::Command> Unset(qox::context::ExecutionContext& ec);
std::unique_ptr<cli::Command> GetContext(qox::context::ExecutionContext& ec);
std::unique_ptr<cli::Command> CreateContext(qox::context::ExecutionContext& ec);
std::unique_ptr<cli::Command> GetCurrentContext(qox::context::ExecutionContext& ec);
std::unique_ptr<cli::Command> SetCurrentContext(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::context
