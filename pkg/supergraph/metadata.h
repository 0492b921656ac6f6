// The build document of a supergraph and the env vars its subgraphs send
// with it. Every build reads the subgraph configs twice: first for the env
// vars (which reports an unsupported config version as such), then for the
// build document.
//
//   auto env = supergraph::ConstructSupergraphBuildEnvVars(vars, files, logger, doc);
//   auto [md, err] = supergraph::ConstructMetadata(logger, doc);
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/configdoc/readers.h"
#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/types/metadata/documents.h"

namespace qox::supergraph {

using SupergraphDoc = configdoc::SupergraphDoc;

// One entry per subgraph of the supergraph, in its order. A document without
// a file path fails with "Supergraph config file path not provided"; the
// first failing subgraph's error comes back unchanged.
Result<std::vector<metadata::V2Subgraph>> ConstructAllSubgraphMetadata(const log::Logger& logger,
                                                                      const SupergraphDoc& doc);

// The build document {version "v2", subgraphs}; on an error the document
// has no subgraphs.
std::pair<metadata::V2Metadata, Err> ConstructMetadata(const log::Logger& logger, const SupergraphDoc& doc);

// For each subgraph, the values of the variables its env mapping names: its
// own env file, then overrideFiles in order, then overrideVars, the later
// winning. With no subgraph listed both members stay unset (sent as null);
// otherwise the supergraph's map is set and empty.
Result<gql::EnvironmentVariablesV3> ConstructSupergraphBuildEnvVars(const env::EnvMap& overrideVars,
                                                                    const std::vector<std::string>& overrideFiles,
                                                                    const log::Logger& logger,
                                                                    const SupergraphDoc& doc);

}  // namespace qox::supergraph
