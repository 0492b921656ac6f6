#include "commands/context/context.h"

#include "commands/common.h"

namespace qox::commands::context {

std::unique_ptr<cli::Command> RootCmd(qox::context::ExecutionContext& ec) {
  (void)ec;
  return NewGroup("context", "Perform context operations", "utils");
}

}  // namespace qox::commands::context
