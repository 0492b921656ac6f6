/*
 * Builds a connector's environment by merging its own env file, the user's env files and explicit
 * values, and laying the result over optional defaults. The result is then mapped through the
 * definition's envMapping and through each region's. GetConnectorEnvs and
 * GetConnectorConfigEnvironmentVariable return mapped values, while getMergedEnvs returns the raw
 * merge; the last two format their maps as "NAME=value" strings through transformEnvVars.
 * GetConnectorLinkObj finds a DataConnectorLink among a subgraph's metadata objects.
 */
#include "pkg/connector/env.h"

#include "pkg/env/env.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/printf/printf.h"
#include "pkg/subgraph/subgraph.h"

namespace qox::connector {

namespace {

// The value of a present, non-null optional text.
const std::string* Text(const types::Opt<std::string>& o) { return o && o->Val ? o->Val.get() : nullptr; }

// The connector's own env file; "" when its config names none.
std::string ConnectorEnvFile(const std::string& configPath, const types::connector::ConnectorDefinitionV2& def) {
  const std::string* f = Text(def.EnvFile);
  // A name such as "/.env.connector" is still resolved under the config file's directory. A
  // missing or null envFile gives "", which is passed to MergeEnv as the connector file.
  return f ? configdoc::GetAbsContextDirPathFromConnectorConfig(configPath, *f) : "";
}

// vars mapped through mapping; a missing source is warned about and its
// target left out.
env::EnvMap MapPresent(const env::EnvMap& vars, const std::map<std::string, std::string>& mapping,
                       const log::Logger& logger) {
  env::EnvMap out;
  // Each target is looked up on its own, so two targets may read the same source variable.
  for (const auto& [target, source] : mapping) {
    auto it = vars.find(source);
    if (it == vars.end()) {
      logger.Warn().Msg(Sprintf("env var %q is not provided", source));
      continue;
    }
    out[target] = it->second;
  }
  return out;
}

}  // namespace

Result<ConnectorEnvs> GetConnectorEnvs(const std::string& configPath, const std::optional<env::EnvMap>& defaults,
                                       const env::EnvMap& envVars, const std::vector<std::string>& envFiles,
                                       const log::Logger& logger, const types::connector::ConnectorDefinitionV2& def) {
  // Precedence rises left to right: connector file, then each of envFiles in order, then envVars.
  // For example, C=connector in the file, C=one and C=two in the user files gives C=two.
  auto merged = env::MergeEnv(ConnectorEnvFile(configPath, def), envFiles, envVars);
  if (!merged) return Fail(merged.error());
  env::EnvMap source = defaults.value_or(env::EnvMap{});
  // Merged values overwrite defaults, so a default survives only for a name nothing else sets. For
  // example, default A loses to the file's A=connector, while DEF stays "default".
  for (auto& [k, v] : *merged) source[k] = std::move(v);

  ConnectorEnvs out;
  out.Base = MapPresent(source, types::connector::Mapping(def.EnvMapping), logger);
  // Both the region list and its value are optional. A region without an envMapping still gets an
  // entry, with an empty map.
  if (def.RegionConfiguration && def.RegionConfiguration->Val) {
    for (const auto& region : *def.RegionConfiguration->Val) {
      out.Regions.push_back(
          {region.Val.Region.Val, MapPresent(source, types::connector::Mapping(region.Val.EnvMapping), logger)});
    }
  }
  return out;
}

Result<std::vector<std::string>> GetConnectorConfigEnvironmentVariable(
    const std::string& configPath, const env::EnvMap& envVars, const std::vector<std::string>& envFiles,
    const log::Logger& logger, const types::connector::ConnectorDefinitionV2& def) {
  // No defaults are passed, so only the merged files and values can supply sources.
  auto envs = GetConnectorEnvs(configPath, std::nullopt, envVars, envFiles, logger, def);
  if (!envs) return Fail(Errorf("read connector envs: %w", envs.error()));
  return transformEnvVars(envs->Base);
}

Result<std::vector<std::string>> getMergedEnvs(const env::EnvMap& envVars, const std::vector<std::string>& envFiles,
                                               const configdoc::ConnectorDoc& doc) {
  // A document without a FilePath resolves its env file with an empty config path.
  auto merged = env::MergeEnv(ConnectorEnvFile(doc.FilePath.value_or(""), doc.Val.Definition.Val), envFiles, envVars);
  if (!merged) return Fail(merged.error());
  return transformEnvVars(*merged);
}

Result<types::SrcInfo<metadata::V2SubgraphObject>> GetConnectorLinkObj(const std::string& name,
                                                                        const configdoc::SubgraphDoc& subgraph) {
  const std::string& subgraphName = subgraph.Val.Definition.Val.Name.Val;
  auto md = subgraph::ConstructSubgraphMetadata(subgraph.FilePath.value_or(""));
  if (!md) return Fail(Errorf("read metadata for subgraph %q: %w", subgraphName, md.error()));
  auto found = linkwriter::FindDataConnectorLink(*md, name);
  if (!found) return Fail(Errorf("Unable to find DataConnectorLink %q in subgraph %q", name, subgraphName));
  return std::move(*found);
}

std::vector<std::string> transformEnvVars(const env::EnvMap& vars) {
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(Sprintf("%s=%s", k, v));
  return out;
}

}  // namespace qox::connector
