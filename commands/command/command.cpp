#include "commands/command/command.h"

#include "commands/common/common.h"

namespace qox::commands::command {

std::unique_ptr<cli::Command> NewCmdCommand(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("command", "Perform Command related operations", "metadata", {"commands"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::command
