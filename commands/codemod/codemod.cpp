#include "commands/codemod/codemod.h"

#include "commands/common/common.h"

namespace qox::commands::codemod {

std::unique_ptr<cli::Command> NewCmdCodemod(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("codemod", "Perform transformations on your Trelvo project directory", "utils");
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::codemod
