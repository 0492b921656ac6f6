#include "commands/internal/internal.h"

#include "commands/common.h"

namespace qox::commands::internal {

std::unique_ptr<cli::Command> NewCmdInternal(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("internal", "", "");
  cmd->Hidden = true;
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::internal
