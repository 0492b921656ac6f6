// The `command` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::command {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdCommand(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::command
