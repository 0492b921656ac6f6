// The `connector` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::connector {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdConnector(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::connector
