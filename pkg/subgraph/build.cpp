/*
 * Assembles one subgraph's build request and sends it to the control plane. Build checks the
 * include paths, builds a single-subgraph V2 build document and its JSON, gathers the subgraph's
 * env vars through BuildEnvVars, then calls CreateSubgraphBuild. Each failing step ends the build
 * through one lambda, which keeps whatever document has been built so far.
 */
#include "pkg/subgraph/build.h"

#include "pkg/env/env.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/maybe.h"
#include "pkg/gql/warnings.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"

namespace qox::subgraph {

Result<gql::SubgraphEnvironmentVariable> BuildEnvVars(const SubgraphDoc& doc, const env::EnvMap& overrideVars,
                                                      const std::vector<std::string>& overrideFiles,
                                                      const log::Logger& logger) {
  const auto& def = doc.Val.Definition.Val;
  env::EffectiveEnvVarsOptions opts;
  // The env file is used only when the key is present and its value is not null.
  if (def.EnvFile && def.EnvFile->Val) opts.EnvFile = *def.EnvFile->Val;
  opts.ConfigPath = doc.FilePath.value_or("");
  opts.EnvFiles = overrideFiles;
  opts.EnvVars = overrideVars;
  // This is a non-owning pointer into doc, which outlives opts because opts is local to this call.
  if (def.EnvMapping && def.EnvMapping->Val) opts.Mapping = def.EnvMapping->Val.get();
  opts.Logger = logger;
  opts.IgnoreMissing = false;
  auto vars = env::ConstructEffectiveEnvVars(opts);
  if (!vars) return Fail(vars.error());
  gql::SubgraphEnvironmentVariable entry;
  entry.Subgraph = def.Name.Val;
  // This makes the map present even with no vars, so a subgraph without a mapping sends an empty
  // object.
  entry.Environment_variables.Entries.emplace();
  for (auto& [k, v] : *vars) entry.Environment_variables.Set(k, types::Value(std::move(v)));
  return entry;
}

std::vector<std::string> getWarnings(
    const gql::CreateSubgraphBuildQoxCreateSubgraphBuildQoxCreateSubgraphBuildOutput& out) {
  return gql::WarningTexts(out.GetWarnings());
}

BuildResult Build(const BuildParams& params) {
  BuildResult r;
  // Set first so that a failure before the document is assembled still returns a document carrying
  // its version.
  r.Metadata.Version.Val = std::string(metadata::kMetadataVersion);
  const auto& def = params.SubgraphConfig.Val.Definition.Val;
  const std::string configPath = params.SubgraphConfig.FilePath.value_or("");
  const std::string relPath = qox::fsutil::GetRelFilePath(configPath).first;
  // Moves r out with the error set; the returned result keeps any Metadata assigned before the
  // failure.
  auto fail = [&r](Err err) {
    r.Error = std::move(err);
    return std::move(r);
  };

  if (def.IncludePaths.Val.empty()) {
    return fail(
        Errorf("At least 1 includePath must be specified for Subgraph %s in file %s", def.Name.Val, configPath));
  }
  auto sg = ConstructSubgraphMetadata(configPath);
  if (!sg) return fail(Errorf("Failed reading include paths from Subgraph config file %q : %w", relPath, sg.error()));
  r.Metadata = metadata::NewV2Metadata({std::move(*sg)});
  auto mdJSON = metadata::WriteBuildJSON(r.Metadata);
  if (!mdJSON) return fail(Errorf("Error parsing metadata from Subgraph config %s: %q", relPath, mdJSON.error()));

  auto vars = BuildEnvVars(params.SubgraphConfig, params.OverrideEnvVars, params.OverrideEnvFiles, params.Logger);
  if (!vars) return fail(vars.error());
  gql::EnvironmentVariablesV3 envs;
  envs.Subgraph_environment_variables.push_back(qox::gql::Some(std::move(*vars)));
  envs.Supergraph_environment_variables.Entries.emplace();

  auto [resp, err] =
      gql::CreateSubgraphBuild(params.Context, *params.ZyvClient, *mdJSON, def.Name.Val, params.ProjectName,
                               qox::gql::Some(std::move(envs)), qox::gql::Some(params.Description));
  if (err) {
    return fail(Errorf("Failed to build Subgraph: %w", qox::messages::SanitizeApiErr(err, params.ProjectName)));
  }
  auto [out, ok] = resp.GetQoxCreateSubgraphBuild().Unwrap();
  // A null result in an otherwise successful answer lands here.
  if (!ok) return fail(NewError("Invalid Subgraph build response"));
  // Resp is filled only on success.
  r.Resp.SubgraphName = def.Name.Val;
  r.Resp.SubgraphBuildVersion = out.GetSubgraph_build_version();
  r.Resp.Warnings = getWarnings(out);
  return r;
}

}  // namespace qox::subgraph
