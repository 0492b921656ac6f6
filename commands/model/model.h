// The `model` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::model {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdModel(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::model
