// A new subgraph's directory, and a subgraph config's entry in a supergraph
// config: what the project scaffold and the `subgraph init` and `subgraph add`
// commands share. Nothing here talks to the control plane.
//
//   if (Err err = subgraph::AddSubgraph("app", "/p/app", logger)) ...
//   Err err = subgraph::AddToSupergraph("/p/supergraph.yaml", "/p/app/subgraph.yaml", wd, logger);
#pragma once

#include <string>

#include "pkg/errs/errs.h"

namespace qox::log {
class Logger;
}
namespace qox::fsutil {
class UndoLog;
}

namespace qox::subgraph {

// CreateSubgraphDir, its failure behind "create Subgraph dir: %w".
Err AddSubgraph(const std::string& name, const std::string& dir, const log::Logger& logger,
                fsutil::UndoLog* undo = nullptr);

// Makes dir (which must not exist yet) with an empty "metadata/.keep" and a
// new "subgraph.yaml" for name. An existing dir, even an empty one, is
// refused: "directory %q already exists", also when it appears meanwhile (dir
// is made exclusively). Given an undo, dir is kept by it (UndoLog::KeepDir):
// taking the undo back removes what this run made in it, and dir with it
// when nothing else came into it.
Err CreateSubgraphDir(const std::string& dir, const std::string& name, const log::Logger& logger,
                      fsutil::UndoLog* undo = nullptr);

// Appends the subgraph config's path, relative to the supergraph config's
// directory, to the supergraph config's subgraphs list and rewrites that file
// whole (atomically, comments kept). An entry of exactly the same text is
// refused; a supergraph config that is gone is not created again. The
// subgraph config need not exist. workingDir is where the reader starts, for
// completeness: a path is always given here.
Err AddToSupergraph(const std::string& supergraphPath, const std::string& subgraphPath, const std::string& workingDir,
                    const log::Logger& logger);

}  // namespace qox::subgraph
