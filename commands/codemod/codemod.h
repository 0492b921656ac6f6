// The `codemod` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::codemod {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdCodemod(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::codemod
