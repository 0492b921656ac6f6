/*
 * Assembles the project command group from its subcommand constructors, each given the same
 * execution context, and sets the login check as the group's persistent pre-run hook.
 */
#include "commands/project/project.h"

#include "commands/common/common.h"
#include "commands/project/create.h"
#include "commands/project/delete.h"
#include "commands/project/get.h"
#include "commands/project/init.h"
#include "commands/project/set_engine_url.h"
#include "commands/project/subgraph/subgraph.h"

namespace qox::commands::project {

std::unique_ptr<cli::Command> NewCmdProject(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("project", "Manage Trelvo QOX Project", "qox");
  // Argument-count errors still come first: the tests expect them even from a logged-out user.
  cmd->PersistentPreRunE = LoginCheck(ec);
  cmd->AddCommand(NewCmdCreate(ec));
  cmd->AddCommand(NewCmdGet(ec));
  cmd->AddCommand(NewCmdDelete(ec));
  cmd->AddCommand(subgraph::NewCmdSubgraph(ec));
  cmd->AddCommand(NewCmdInit(ec));
  cmd->AddCommand(NewCmdSetSelfHostedEngineURL(ec));
  return cmd;
}

}  // namespace qox::commands::project
