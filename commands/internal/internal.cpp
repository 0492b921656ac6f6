/*
 * Builds the `internal` group, marked hidden and with empty help texts, whose one subcommand is
 * show-user built on the same execution context.
 */
#include "commands/internal/internal.h"

#include "commands/common/common.h"
#include "commands/internal/show_user.h"

namespace qox::commands::internal {

std::unique_ptr<cli::Command> NewCmdInternal(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("internal", "", "");
  cmd->Hidden = true;
  cmd->AddCommand(NewCmdShowUser(ec));
  return cmd;
}

}  // namespace qox::commands::internal
