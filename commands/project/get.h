// `project get [project-name]`: lists the projects the user can see, or shows
// one project's details.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::commands::project {

struct GetOptions {
  std::string Name;  // [project-name]; empty: list

  RunParts Run;
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);

Err runGet(const GetOptions& opts);

}  // namespace qox::commands::project
