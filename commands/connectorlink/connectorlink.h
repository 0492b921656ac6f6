// The `connector-link` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands::connectorlink {

std::unique_ptr<cli::Command> RootCmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::connectorlink
