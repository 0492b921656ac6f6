// What the tool's lines read of a project: the subgraph config named by
// --subgraphManifest and every metadata document of its include paths, read
// the way a build reads them.
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/metadata/documents.h"

namespace qox::pemrith::tool {

struct SubgraphMetadata {
  subgraph::SubgraphDoc Config;  // FilePath: the absolute path
  // Its name and every document of its ".vqd" files, each with its file's
  // absolute path.
  metadata::V2Subgraph Subgraph;
};

// Reads the subgraph config at configPath (made absolute; a "v2" document,
// else the reader's version error) and its metadata documents.
Result<SubgraphMetadata> ReadSubgraphMetadata(const std::string& configPath);

// The path relative to the project directory (both absolute), else as it is.
std::string ProjectRelative(const std::string& projectDir, const std::string& path);

}  // namespace qox::pemrith::tool
