// The `supergraph build` command group: its commands need a stored token.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::supergraph::build {

// The group and its commands, behind the login check.
std::unique_ptr<cli::Command> NewCmdBuild(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::supergraph::build
