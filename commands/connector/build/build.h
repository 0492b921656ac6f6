// The `connector build` command group: cloud builds of connectors. Its
// commands need a stored token.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::connector::build {

// The group and its commands, behind the login check.
std::unique_ptr<cli::Command> RootCmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::connector::build
