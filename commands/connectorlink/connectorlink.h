// The `connector-link` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::connectorlink {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdConnectorLink(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::connectorlink
