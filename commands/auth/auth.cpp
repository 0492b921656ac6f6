#include "commands/auth/auth.h"

#include "commands/common.h"

namespace qox::commands::auth {

std::unique_ptr<cli::Command> NewCmdAuth(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("auth", "Manage Trelvo QOX CLI Auth", "auth");
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::auth
