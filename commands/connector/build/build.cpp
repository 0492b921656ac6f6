/*
 * Assembles the `connector build` group from its create, logs, get and delete commands. The login
 * check is set as the group's persistent pre-run hook.
 */
#include "commands/connector/build/build.h"

#include "commands/common/common.h"
#include "commands/connector/build/create.h"
#include "commands/connector/build/delete.h"
#include "commands/connector/build/get.h"
#include "commands/connector/build/logs.h"

namespace qox::commands::connector::build {

std::unique_ptr<cli::Command> RootCmd(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "build";
  cmd->Short = "Perform ConnectorBuild related operations";
  cmd->PersistentPreRunE = LoginCheck(ec);
  cmd->AddCommand(CreateCmd(ec));
  cmd->AddCommand(NewCmdLogs(ec));
  cmd->AddCommand(NewCmdGet(ec));
  cmd->AddCommand(Delete(ec));
  return cmd;
}

}  // namespace qox::commands::connector::build
