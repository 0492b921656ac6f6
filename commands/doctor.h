// The `doctor` command.
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewDoctorCmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands
