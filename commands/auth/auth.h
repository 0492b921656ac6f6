// The `auth` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::auth {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdAuth(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::auth
