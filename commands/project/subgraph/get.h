// `project subgraph get [subgraph-name]`: lists the subgraphs of a project,
// or shows one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::commands::project::subgraph {

struct GetOptions {
  std::string Name;     // [subgraph-name]; empty: list
  std::string Project;  // --project
  std::string ContextName;  // --context
  bool CI = false;      // --ci

  RunParts Run;
  std::function<Result<std::string>()> ProjectName;
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);

Err runGet(const GetOptions& opts);

}  // namespace qox::commands::project::subgraph
