/*
 * Builds the context command group: two help groups, one for the key-value commands and one for
 * the context commands, and the seven subcommands, each built on the same execution context.
 */
#include "commands/context/context.h"

#include "commands/context/create_context.h"
#include "commands/context/get.h"
#include "commands/context/get_context.h"
#include "commands/context/get_current_context.h"
#include "commands/context/set.h"
#include "commands/context/set_current_context.h"
#include "commands/context/unset.h"

namespace qox::commands::context {

std::unique_ptr<cli::Command> NewCmdContext(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "context";
  cmd->GroupID = "utils";
  cmd->Short = "Perform context operations";
  cmd->Long = "Manage default value of keys to be used in QOX CLI commands";
  // These IDs must match the GroupID each subcommand sets, such as "contexts" in
  // NewContextNameCmd, for help to list it under its group.
  cmd->AddGroup({"key-values", "Manage context key-values"});
  cmd->AddGroup({"contexts", "Manage contexts"});
  cmd->AddCommand(NewCmdGet(ec));
  cmd->AddCommand(NewCmdSet(ec));
  cmd->AddCommand(NewCmdUnset(ec));
  cmd->AddCommand(NewCmdGetContext(ec));
  cmd->AddCommand(NewCmdCreateContext(ec));
  cmd->AddCommand(NewCmdGetCurrentContext(ec));
  cmd->AddCommand(NewCmdSetCurrentContext(ec));
  return cmd;
}

}  // namespace qox::commands::context
