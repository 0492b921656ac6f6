#include "commands/context/context.h"

namespace qox::commands::context {

std::unique_ptr<cli::Command> RootCmd(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "context";
  cmd->GroupID = "utils";
  cmd->Short = "Perform context operations";
  cmd->Long = "Manage default value of keys to be used in QOX CLI commands";
  cmd->AddGroup({"key-values", "Manage context key-values"});
  cmd->AddGroup({"contexts", "Manage contexts"});
  cmd->AddCommand(Get(ec));
  cmd->AddCommand(Set(ec));
  cmd->AddCommand(Unset(ec));
  cmd->AddCommand(GetContext(ec));
  cmd->AddCommand(CreateContext(ec));
  cmd->AddCommand(GetCurrentContext(ec));
  cmd->AddCommand(SetCurrentContext(ec));
  return cmd;
}

}  // namespace qox::commands::context
