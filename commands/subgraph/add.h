// The `subgraph add` command: an existing subgraph config added to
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

struct AddOptions {
  std::string Subgraph;                        // --subgraph
  std::vector<std::string> TargetSupergraphs;  // --target-supergraph, in the order given

  RunParts Run;
  std::function<Result<std::string>()> Getwd;
};

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF = nullptr);

// Adds the subgraph config to each target supergraph config in turn; the
// ones done before a failure keep their change.
Err runAdd(const AddOptions& opts);

}  // namespace qox::commands::subgraph
