/*
 * Assembles the `subgraph` command group from its init, add and build subcommands, each built with
 * the same execution context.
 */
#include "commands/subgraph/subgraph.h"

#include "commands/common/common.h"
#include "commands/subgraph/add.h"
#include "commands/subgraph/init.h"
#include "commands/subgraph/build/build.h"

namespace qox::commands::subgraph {

std::unique_ptr<cli::Command> NewCmdSubgraph(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("subgraph", "Perform Subgraph related operations", "metadata", {"subgraphs"});
  cmd->AddCommand(NewCmdInit(ec));
  cmd->AddCommand(NewCmdAdd(ec));
  cmd->AddCommand(build::NewCmdBuild(ec));
  return cmd;
}

}  // namespace qox::commands::subgraph
