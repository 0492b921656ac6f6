/*
 * Builds the `command` group, with help group "metadata" and alias "commands", holding the add and
 * update subcommands built from one execution context.
 */
#include "commands/command/command.h"

#include "commands/common/common.h"
#include "commands/command/add.h"
#include "commands/command/update.h"

namespace qox::commands::command {

std::unique_ptr<cli::Command> NewCmdCommand(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("command", "Perform Command related operations", "metadata", {"commands"});
  cmd->AddCommand(NewCmdAdd(ec));
  cmd->AddCommand(NewCmdUpdate(ec));
  return cmd;
}

}  // namespace qox::commands::command
