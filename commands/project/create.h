// `project create [project-name]`: creates a project on the control plane.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/flags.h"
#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::commands::project {

struct CreateOptions {
  std::string Name;             // [project-name]; empty: the control plane picks one
  commands::UUIDFlag DataPlaneID;  // --data-plane-id
  std::string Plan;             // --plan

  RunParts Run;
};

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

// Creates the project, prints its name and console address in the --out
// format and hints how to put it into the project context.
Err runCreate(const CreateOptions& opts);

// Prints the name and the console address as a key/value table.
void WriteToTableCreate(std::ostream& out, const std::string& name, const std::string& consoleURL);

}  // namespace qox::commands::project
