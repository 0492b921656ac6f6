#include "commands/subgraph/build/build.h"

#include "commands/common/common.h"
#include "commands/subgraph/build/apply.h"
#include "commands/subgraph/build/create.h"
#include "commands/subgraph/build/get.h"

namespace qox::commands::subgraph::build {

// Builds the `subgraph build` group with its create, apply and get subcommands. The group's
// persistent pre-run hook is the login check, so each subcommand is refused without a non-blank
// token before its own RunE runs.
std::unique_ptr<cli::Command> NewCmdBuild(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "build";
  cmd->Short = "Perform SubgraphBuild related operations";
  cmd->PersistentPreRunE = LoginCheck(ec);
  cmd->AddCommand(NewCmdCreate(ec));
  cmd->AddCommand(NewCmdApply(ec));
  cmd->AddCommand(NewCmdGet(ec));
  return cmd;
}

}  // namespace qox::commands::subgraph::build
