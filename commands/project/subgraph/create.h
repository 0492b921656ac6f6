// `project subgraph create <subgraph-name>`: creates a subgraph in a project.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::commands::project::subgraph {

struct CreateOptions {
  std::string Name;         // <subgraph-name>
  std::string Description;  // --description
  std::string Project;      // --project
  std::string ContextName;  // --context
  bool CI = false;          // --ci

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project of the flag, else of the selected context
};

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::project::subgraph
