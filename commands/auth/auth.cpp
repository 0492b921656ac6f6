/*
 * Builds the auth command group and attaches the login, logout and print-pat commands to it, each
 * built over the same execution context.
 */
#include "commands/auth/auth.h"

#include "commands/auth/login.h"
#include "commands/auth/logout.h"
#include "commands/auth/print_pat.h"
#include "commands/common/common.h"

namespace qox::commands::auth {

std::unique_ptr<cli::Command> NewCmdAuth(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("auth", "Manage Trelvo QOX CLI Auth", "auth");
  cmd->AddCommand(NewCmdLogin(ec));
  cmd->AddCommand(NewCmdLogout(ec));
  cmd->AddCommand(NewCmdPrintPat(ec));
  return cmd;
}

}  // namespace qox::commands::auth
