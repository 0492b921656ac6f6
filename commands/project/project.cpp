#include "commands/project/project.h"

#include "commands/common.h"

namespace qox::commands::project {

std::unique_ptr<cli::Command> NewCmdProject(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("project", "Manage Trelvo QOX Project", "qox");
  cmd->PersistentPreRunE = LoginCheck(ec);
  return cmd;
}

}  // namespace qox::commands::project
