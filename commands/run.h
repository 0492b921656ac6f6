// The `run` command: runs a named script of the project context file in the
// project root, with its output on the terminal.
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewRunCmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands
