// The `console` command: opens the web console in the user's browser (a
// project's page, one of its builds, or the local development console).
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewConsoleCmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands
