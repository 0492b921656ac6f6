// The connector step of the cloud build commands (`subgraph build create`,
// `supergraph build create`): the connectors of the config are built on the
// control plane, then their URLs are written into env files (a subgraph's
// own env file unless --target-env-file names one), which the build that
// follows reads. Include from .cpp files only.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "commands/supergraph/build/common.h"
#include "pkg/connector/transitive/transitive.h"

namespace qox::commands::supergraph::build {

// params is the build's (its ProjectName, OverrideEnvVars and
// OverrideEnvFiles go into build, with the run's logger, context and
// clients); validate runs first with --update-connector-link-schema; then
// buildAll(build), and updateTargets with its result put in by into.
template <class Params, class BuildOpts, class Built, class UpdateOpts>
Err BuildConnectors(const CloudBuildOptions& opts, const Params& params, const std::string& configPath,
                    BuildOpts build, const std::function<Err()>& validate,
                    Result<Built> (*buildAll)(const BuildOpts&), Err (*updateTargets)(const UpdateOpts&),
                    Built UpdateOpts::*into) {
  const RunParts& run = opts.Run;
  auto target = ConnectorTargetEnvFile(opts, configPath);
  if (!target) return target.error();
  if (opts.UpdateConnectorLinkSchema) {
    if (Err err = validate()) return err;
  }
  build.Logger = *run.Logger;
  build.Context = *run.Context;
  build.Client = opts.ZyvClient;
  build.HttpClient = opts.HttpClient;
  build.ProjectName = params.ProjectName;
  build.EnvVars = params.OverrideEnvVars;
  build.EnvFiles = params.OverrideEnvFiles;
  auto built = buildAll(build);
  if (!built) return built.error();
  UpdateOpts update{.Logger = *run.Logger,
                    .Context = *run.Context,
                    .TargetEnvFilePath = *target,
                    .UseSubgraphEnvFile = opts.TargetEnvFile.empty(),
                    .UpdateConnectorLinkSchema = opts.UpdateConnectorLinkSchema};
  update.*into = std::move(*built);
  return updateTargets(update);
}

}  // namespace qox::commands::supergraph::build
