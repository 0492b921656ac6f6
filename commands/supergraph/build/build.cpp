#include "commands/supergraph/build/build.h"

#include "commands/common/common.h"
#include "commands/supergraph/build/local.h"

namespace qox::commands::supergraph::build {

std::unique_ptr<cli::Command> NewCmdBuild(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "build";
  cmd->Short = "Perform SupergraphBuild related operations";
  cmd->PersistentPreRunE = LoginCheck(ec);
  cmd->AddCommand(NewCmdLocal(ec));
  return cmd;
}

}  // namespace qox::commands::supergraph::build
