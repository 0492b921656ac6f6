/*
 * Builds the `context set-current-context` command on the shared name-argument helper. Running it
 * loads the context store for update and ends with SetCurrentAndWrite, the same final step
 * create-context uses.
 */
#include "commands/context/set_current_context.h"

#include "commands/context/common.h"

namespace qox::commands::context {

std::unique_ptr<cli::Command> NewCmdSetCurrentContext(qox::context::ExecutionContext& ec,
                                                      std::function<Err(const SetCurrentContextOptions&)> runF) {
  return NewContextNameCmd<SetCurrentContextOptions>(
      ec,
      {.Use = "set-current-context <name>",
       .Short = "Set the current context",
       .Example = {"Set current context to 'default'", "qox context set-current-context default"}},
      std::move(runF), runSetCurrentContext);
}

Err runSetCurrentContext(const SetCurrentContextOptions& opts) {
  auto store = FindAndLoadStore(opts.Getwd, opts.Run.Op, /*forUpdate=*/true);
  if (!store) return store.error();
  // The name need not be a defined context.
  return SetCurrentAndWrite(*store, opts.Name, opts.Run.Op, *opts.Run.Logger);
}

}  // namespace qox::commands::context
