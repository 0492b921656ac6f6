/*
 * Holds the helpers that let subgraph commands edit supergraph configs under an undo log. WithUndo
 * takes the project lock, runs the caller's change, and then either commits what was written or
 * undoes it. AddToTargetSupergraphs is meant to run inside such a change: it records each
 * supergraph config in the undo log before rewriting it.
 */
#include "commands/subgraph/common.h"

#include "pkg/error/error.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/process/process.h"
#include "pkg/subgraph/create.h"
#include "pkg/types/trelvo/trelvo.h"

namespace qox::commands::subgraph {

Err AddToTargetSupergraphs(const std::function<Result<std::string>()>& getwd, const std::vector<std::string>& targets,
                           const std::string& config, const log::Logger& logger, const std::string& op,
                           fsutil::UndoLog& undo,
                           const std::function<void(const std::string& target, const std::string& supergraph)>& added) {
  using interror::E;
  for (const std::string& target : targets) {
    auto supergraph = AbsPath(getwd, target);
    if (!supergraph) {
      return E(op, Errorf("Failed to calculate absolute path for %q: %w", target, supergraph.error()));
    }
    // The working directory is read again for each target and passed to AddToSupergraph with the
    // config.
    auto wd = getwd();
    if (!wd) return E(op, Errorf("Failed to find current working directory: %w", wd.error()));
    // The file is kept before it is rewritten, so an undo can restore its earlier text.
    if (Err err = undo.KeepFile(*supergraph)) return E(op, Errorf("Failed adding to %q: %w", target, err));
    if (Err err = qox::subgraph::AddToSupergraph(*supergraph, config, *wd, logger)) {
      return E(op, Errorf("Failed adding to %q: %w", target, err));
    }
    added(target, *supergraph);
  }
  return nullptr;
}

Err WithUndo(const std::string& config, const log::Logger& logger, const runctx::Context* ctx,
             const std::string& op, std::string_view command, const std::function<Err(fsutil::UndoLog&)>& change) {
  fsutil::UndoLog undo;
  // The lock is taken at the root found from config and the project file name. When that fails,
  // change never runs.
  if (Err err = undo.Lock(fsutil::LockRootFor(config, types::trelvo::kProjectFileName))) return interror::E(op, err);
  Err err = change(undo);
  // An interrupt that came while the files were written takes them back
  // too: a write it refused is not always the one that fails the step.
  if (!err && process::Interrupted()) err = interror::E(op, runctx::Canceled);
  if (err) {
    // When no context is given, a background context is used, so the undo still runs.
    const runctx::Context background = runctx::Background();
    undo.UndoSaying(logger, ctx ? *ctx : background, command);
    return err;
  }
  undo.Commit();
  return nullptr;
}

}  // namespace qox::commands::subgraph
