/*
 * Returns only a hidden, empty `docs` group, ignoring both the execution context and the tree
 * copy.
 */
#include "commands/docs.h"

#include "commands/common.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewDocsCmd(qox::context::ExecutionContext& ec, std::unique_ptr<cli::Command> rootCopy) {
  (void)ec;
  (void)rootCopy;
  auto cmd = NewGroup("docs", "Generate CLI docs in various formats", "");
  cmd->Hidden = true;
  return cmd;
}

}  // namespace qox::commands
