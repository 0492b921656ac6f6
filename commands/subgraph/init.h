// The `subgraph init` command: a new subgraph directory, optionally added to
// supergraph configs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::subgraph {

struct InitOptions {
  std::string Name;                            // <subgraph-name>
  std::string Dir;                             // --dir
  std::vector<std::string> TargetSupergraphs;  // --target-supergraph, in the order given

  RunParts Run;
  std::function<Result<std::string>()> Getwd;
};

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF = nullptr);

// Checks the name, makes the subgraph's directory, adds its config to each
// target supergraph config and prints the next steps.
Err runInit(const InitOptions& opts);

}  // namespace qox::commands::subgraph
