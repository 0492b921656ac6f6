// The rewrite of a v1 supergraph config, which held its subgraphs' settings
// itself, into a v2 one that lists subgraph config files: planned in memory,
// validated as a whole, then written.
#pragma once

#include <string>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::codemod::supergraph_v1_to_v2 {

// One subgraph config file to create.
struct V1ToV2SubgraphChange {
  std::string Name;
  std::string Path;     // full path
  std::string Content;  // YAML text
};

// The planned rewrite of one supergraph config.
struct V1ToV2Change {
  std::vector<V1ToV2SubgraphChange> Subgraphs;  // "globals" first
  std::string Path;                             // the supergraph config's full path
  std::string Content;                          // the new v2 supergraph config

  // Writes the subgraph files in order, then the supergraph config; stops at
  // the first failure. Directories are not created.
  Err Apply() const;
};

// Plans the rewrite of the v1 supergraph config at path (absolute). The
// subgraphs of the old map are visited in document order.
Result<V1ToV2Change> GetChangeToV2(const std::string& path);

// Refuses, before anything is written: a subgraph name twice in one change,
// a planned file that exists or whose directory does not, and two planned
// files with the same path.
Err ValidateChanges(const std::vector<V1ToV2Change>& changes);

}  // namespace qox::codemod::supergraph_v1_to_v2
