/*
 * Builds the `context create-context` command on the shared name-argument helper and runs it.
 * Running it loads the project's context store for update, adds the named context and writes the
 * store. It then passes the new name to SetCurrentAndWrite to make it current.
 */
#include "commands/context/create_context.h"

#include "commands/context/common.h"
#include "pkg/error/error.h"
#include "pkg/log/log.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> NewCmdCreateContext(qox::context::ExecutionContext& ec,
                                                  std::function<Err(const CreateContextOptions&)> runF) {
  return NewContextNameCmd<CreateContextOptions>(
      ec,
      {.Use = "create-context <name>",
       .Short = "Create a new context",
       .Example = {"Create a new context called staging", "qox context create-context staging"}},
      std::move(runF), runCreateContext);
}

Err runCreateContext(const CreateContextOptions& opts) {
  const std::string& op = opts.Run.Op;
  const std::string& name = opts.Name;
  auto store = FindAndLoadStore(opts.Getwd, op, /*forUpdate=*/true);
  if (!store) return store.error();
  if (Err err = store->CreateContext(name)) return E(op, Errorf("Unable to create context: %w", err));
  // The store is written here before the current context is changed, so the new context stays
  // saved even if the SetCurrentAndWrite step below fails.
  if (Err err = store->Write()) return E(op, Errorf("Failed to write context: %w", err));
  opts.Run.Logger->Info().Msgf("Created context %q.", name);
  return SetCurrentAndWrite(*store, name, op, *opts.Run.Logger);
}

}  // namespace qox::commands::context
