#include "commands/run.h"

#include "commands/common.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewRunCmd(qox::context::ExecutionContext& ec) {
  (void)ec;
  return NewGroup("run", "Run specific script from project's context config", "utils");
}

}  // namespace qox::commands
