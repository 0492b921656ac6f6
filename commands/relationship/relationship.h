// The `relationship` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::relationship {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdRelationship(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::relationship
