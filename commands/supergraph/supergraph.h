// The `supergraph` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::supergraph {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdSupergraph(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::supergraph
