// A connector's environment: the variables its tooling, its local run and its
// cloud builds see, worked out from its config (env file, env mapping,
// regions) and the user's env files and `--env` values; and the lookup of a
// DataConnectorLink among a subgraph's metadata objects.
//
//   auto entries = connector::GetConnectorConfigEnvironmentVariable(path, envVars, envFiles, logger, def);
//   // {"DB_URL=postgres://...", ...}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/configdoc/connector.h"
#include "pkg/configdoc/readers.h"
#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/metadata/documents.h"

namespace qox::connector {

// The variables of one region configuration.
struct RegionEnv {
  std::string Name;  // the region
  env::EnvMap Env;   // target name -> value, through the region's envMapping
};

// The base variables of a connector (through its envMapping) and those of
// each region configuration, in the document's order.
struct ConnectorEnvs {
  env::EnvMap Base;
  std::vector<RegionEnv> Regions;
};

// Merges the connector's envFile (relative to configPath's directory), then
// envFiles in order, then envVars (a later value of a name wins), lays them
// over defaults, and maps the result through the definition's envMapping and
// each region's. A mapped source variable that is missing is warned about and
// its target left out. A merge failure is returned unchanged.
Result<ConnectorEnvs> GetConnectorEnvs(const std::string& configPath, const std::optional<env::EnvMap>& defaults,
                                       const env::EnvMap& envVars, const std::vector<std::string>& envFiles,
                                       const log::Logger& logger, const types::connector::ConnectorDefinitionV2& def);

// The base variables of GetConnectorEnvs (no defaults) as "NAME=value"
// entries. Error: "read connector envs: %w".
Result<std::vector<std::string>> GetConnectorConfigEnvironmentVariable(
    const std::string& configPath, const env::EnvMap& envVars, const std::vector<std::string>& envFiles,
    const log::Logger& logger, const types::connector::ConnectorDefinitionV2& def);

// Every merged variable (connector envFile, envFiles, envVars), unmapped, as
// "NAME=value" entries. A merge failure is returned unchanged.
Result<std::vector<std::string>> getMergedEnvs(const env::EnvMap& envVars, const std::vector<std::string>& envFiles,
                                               const configdoc::ConnectorDoc& doc);

// A copy of the first DataConnectorLink object named name in the subgraph's
// metadata. Errors: "read metadata for subgraph %q: %w", "Unable to find
// DataConnectorLink %q in subgraph %q".
Result<types::SrcInfo<metadata::V2SubgraphObject>> GetConnectorLinkObj(const std::string& name,
                                                                        const configdoc::SubgraphDoc& subgraph);

// "NAME=value" entries of vars.
std::vector<std::string> transformEnvVars(const env::EnvMap& vars);

}  // namespace qox::connector
