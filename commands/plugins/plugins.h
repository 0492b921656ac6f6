// The `plugins` command group.
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands::plugins {

std::unique_ptr<cli::Command> NewPluginsCmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::plugins
