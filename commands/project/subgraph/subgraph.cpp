/*
 * Builds the `project subgraph` group with create, delete and get under it, all behind a login
 * check that runs before each of them.
 */
#include "commands/project/subgraph/subgraph.h"

#include "commands/common/common.h"
#include "commands/project/subgraph/create.h"
#include "commands/project/subgraph/delete.h"
#include "commands/project/subgraph/get.h"

namespace qox::commands::project::subgraph {

std::unique_ptr<cli::Command> NewCmdSubgraph(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("subgraph", "Manage Subgraphs in a Trelvo QOX Project", "");
  cmd->PersistentPreRunE = LoginCheck(ec);
  cmd->AddCommand(NewCmdCreate(ec));
  cmd->AddCommand(NewCmdDelete(ec));
  cmd->AddCommand(NewCmdGet(ec));
  return cmd;
}

}  // namespace qox::commands::project::subgraph
