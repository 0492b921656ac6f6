// What the tool's lines read of a project: the subgraph config named by
// --subgraphManifest and every metadata document of its include paths, read
// the way a build reads them.
#pragma once

#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/srcinfo.h"

namespace qox::pemrith::tool {

struct SubgraphMetadata {
  std::string Name;        // the subgraph's name
  std::string ConfigPath;  // absolute
  // Every document of the ".vqd" files, each with its file's absolute path.
  std::vector<types::SrcInfo<metadata::V2SubgraphObject>> Objects;
};

// Reads the subgraph config at configPath (a "v2" document, else the
// reader's version error) and its metadata documents.
Result<SubgraphMetadata> ReadSubgraphMetadata(const std::string& configPath);

// The path relative to the project directory (both absolute), else as it is.
std::string ProjectRelative(const std::string& projectDir, const std::string& path);

}  // namespace qox::pemrith::tool
