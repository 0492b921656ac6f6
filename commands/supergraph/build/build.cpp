/*
 * Assembles the build command group: a parent whose PersistentPreRunE is LoginCheck(ec), with
 * seven subcommands attached in a fixed order, each built from the same execution context.
 */
#include "commands/supergraph/build/build.h"

#include "commands/common/common.h"
#include "commands/supergraph/build/apply.h"
#include "commands/supergraph/build/create.h"
#include "commands/supergraph/build/delete.h"
#include "commands/supergraph/build/diff.h"
#include "commands/supergraph/build/get.h"
#include "commands/supergraph/build/local.h"
#include "commands/supergraph/build/set_engine_url.h"

namespace qox::commands::supergraph::build {

std::unique_ptr<cli::Command> NewCmdBuild(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "build";
  cmd->Short = "Perform SupergraphBuild related operations";
  cmd->PersistentPreRunE = LoginCheck(ec);
  cmd->AddCommand(NewCmdLocal(ec));
  cmd->AddCommand(NewCmdCreate(ec));
  cmd->AddCommand(NewCmdGet(ec));
  // Registered without runF, so apply runs runApply.
  cmd->AddCommand(NewCmdApply(ec));
  cmd->AddCommand(NewCmdDelete(ec));
  cmd->AddCommand(NewCmdDiff(ec));
  cmd->AddCommand(NewCmdSetSelfHostedEngineURL(ec));
  return cmd;
}

}  // namespace qox::commands::supergraph::build
