// `project subgraph create <subgraph-name>`: creates a subgraph in a project.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::commands::project::subgraph {

struct CreateOptions {
  std::string Name;         // <subgraph-name>
  std::string Description;  // --description
  std::string Project;      // --project
  std::string ContextName;  // --context
  bool CI = false;          // --ci

  RunParts Run;
  // The project: --project, else (unless --ci) the context's "project".
  std::function<Result<std::string>()> ProjectName;
};

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::project::subgraph
