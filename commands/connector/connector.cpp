/*
 * Builds the connector command group and adds its subcommands (init, introspect, the build group,
 * plugin and set-env), each made with the same execution context.
 */
#include "commands/connector/connector.h"

#include "commands/common/common.h"
#include "commands/connector/build/build.h"
#include "commands/connector/init.h"
#include "commands/connector/introspect.h"
#include "commands/connector/plugin.h"
#include "commands/connector/setenv.h"

namespace qox::commands::connector {

std::unique_ptr<cli::Command> NewCmdConnector(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("connector", "Perform Connector related operations", "metadata", {"connectors"});
  cmd->AddCommand(NewCmdInit(ec));
  cmd->AddCommand(NewCmdIntrospect(ec));
  cmd->AddCommand(build::RootCmd(ec));
  cmd->AddCommand(NewCmdPlugin(ec));
  cmd->AddCommand(NewCmdSetEnv(ec));
  return cmd;
}

}  // namespace qox::commands::connector
