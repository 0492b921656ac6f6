// The `internal` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::internal {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdInternal(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::internal
