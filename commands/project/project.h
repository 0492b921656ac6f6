// The `project` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::project {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdProject(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::project
