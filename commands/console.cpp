#include "commands/console.h"

#include "commands/common.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewConsoleCmd(qox::context::ExecutionContext& ec) {
  (void)ec;
  return NewGroup("console", "Open the QOX console", "utils");
}

}  // namespace qox::commands
