// The `plugins` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::plugins {

// The group and its commands.
std::unique_ptr<cli::Command> NewCmdPlugins(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::plugins
