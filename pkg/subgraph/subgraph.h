// One subgraph config and what it brings into a build: reading the config,
// the build-document entry of its ".vqd" files, its env file, and writing
// the config back.
//
//   auto sg = subgraph::ConstructSubgraphMetadata("app/subgraph.yaml");
//   if (!sg) return sg.error();   // "Subgraph config file not found", ...
#pragma once

#include <map>
#include <string>

#include "pkg/configdoc/readers.h"
#include "pkg/errs/errs.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::subgraph {

using SubgraphDoc = configdoc::SubgraphDoc;
using SubgraphRead = configdoc::SubgraphRead;

// Reads the config at path; the document's FilePath is path. A version other
// than "v2" comes back with the document and the unsupported-version error
// (none while version checks are off); read and decode errors unchanged.
SubgraphRead GetSubgraphConfig(const std::string& path);

// The subgraph's entry of the build document: its name (as read, without a
// file path) and every document of its ".vqd" files in reading order. Any
// config failure reads "Subgraph config file not found".
Result<metadata::V2Subgraph> ConstructSubgraphMetadata(const std::string& path);

// The config's env file resolved against the config's directory; "" when it
// names none.
std::string GetSubgraphEnvFilePath(const SubgraphDoc& doc);

// Sets vars in the env file targetEnvFile (else the config's own env file),
// keeping the file's other variables; a missing file is created. The file is
// rewritten atomically.
Err CreateOrUpdateSubgraphEnv(const std::map<std::string, std::string>& vars, const std::string& targetEnvFile,
                              const SubgraphDoc& doc);

// Writes the config to path with four-space indentation, comments kept,
// atomically (a new file gets 0644, an existing one keeps its mode).
Err WriteSubgraph(const std::string& path, const types::subgraph::Subgraph& doc);

}  // namespace qox::subgraph
