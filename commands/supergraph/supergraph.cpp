/*
 * Assembles the `supergraph` command group through NewGroup and adds the init command and the
 * build subgroup, both built on the same execution context.
 */
#include "commands/supergraph/supergraph.h"

#include "commands/common/common.h"
#include "commands/supergraph/build/build.h"
#include "commands/supergraph/init.h"

namespace qox::commands::supergraph {

std::unique_ptr<cli::Command> NewCmdSupergraph(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("supergraph", "Perform Supergraph related operations", "metadata", {"supergraphs"});
  cmd->AddCommand(NewCmdInit(ec));
  cmd->AddCommand(build::NewCmdBuild(ec));
  return cmd;
}

}  // namespace qox::commands::supergraph
