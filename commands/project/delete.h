// `project delete <project-name>`: deletes a project on the control plane
// after a confirmation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::commands::project {

struct DeleteOptions {
  std::string Name;  // <project-name>

  RunParts Run;
  // Asks whether to delete the project (nothing is asked under --no-prompt);
  // "Operation cancelled. ..." when the answer is no.
  std::function<Err(const std::string& project)> Confirm;
};

std::unique_ptr<cli::Command> NewCmdDelete(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DeleteOptions&)> runF = nullptr);

// A declined confirmation is logged and is no failure.
Err runDelete(const DeleteOptions& opts);

}  // namespace qox::commands::project
