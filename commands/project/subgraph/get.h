// `project subgraph get [subgraph-name]`: lists the subgraphs of a project,
// or shows one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::commands::project::subgraph {

struct GetOptions {
  std::string Name;     // [subgraph-name]; empty: list
  std::string Project;  // --project
  std::string ContextName;  // --context
  bool CI = false;      // --ci

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project of the flag, else of the selected context
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);

Err runGet(const GetOptions& opts);

}  // namespace qox::commands::project::subgraph
