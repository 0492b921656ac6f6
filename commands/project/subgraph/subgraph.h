// The `project subgraph` command group: the subgraphs of a control-plane
// project.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::project::subgraph {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdSubgraph(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::project::subgraph
