#include "commands/subgraph/subgraph.h"

#include "commands/common/common.h"

namespace qox::commands::subgraph {

std::unique_ptr<cli::Command> NewCmdSubgraph(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("subgraph", "Perform Subgraph related operations", "metadata", {"subgraphs"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::subgraph
