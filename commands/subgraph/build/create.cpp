/*
 * Builds `subgraph build create`, which creates a subgraph build from a subgraph config file and
 * prints the new build's subgraph name and version. RunE binds the cloud-build run parts and calls
 * an injected runF or runCreate. runCreate loads the subgraph config, resolves the target project,
 * and parses env overrides from flags and files. It builds the config's connectors first, unless
 * that is turned off or the project is self-hosted, then sends the build. Build errors go through
 * MapBuildError. Warnings from the response are logged one by one, then passed to
 * ShowBuildWarnings marked as already logged.
 */
#include "commands/subgraph/build/create.h"

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "commands/supergraph/build/connector_step.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/subgraph/build.h"
#include "pkg/supergraph/build_errors.h"
#include "pkg/table/tables.h"

namespace qox::commands::subgraph::build {

namespace {

using interror::E;

// The JSON form of the result: keyed by the field names.
struct createBuildJSON {
  std::string SubgraphName;
  std::string SubgraphBuildVersion;

  // Keys for the JSON form, which keep the field names' capitals.
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"SubgraphName", &createBuildJSON::SubgraphName},
        types::Field{"SubgraphBuildVersion", &createBuildJSON::SubgraphBuildVersion},
    };
  }
};

// The YAML form: keyed by the field names in lower case.
struct createBuildYAML {
  std::string SubgraphName;
  std::string SubgraphBuildVersion;

  // Same fields as the JSON form; only the keys differ, being lower case.
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"subgraphname", &createBuildYAML::SubgraphName},
        types::Field{"subgraphbuildversion", &createBuildYAML::SubgraphBuildVersion},
    };
  }
};

Err renderBuildCreateOutput(const RunParts& run, const std::string& name, const std::string& version) {
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json) return PrintRecord(*run.Out, createBuildJSON{name, version}, true);
  if (format == output::Kind::Yaml) return PrintRecord(*run.Out, createBuildYAML{name, version}, false, 4);
  // Unknown formats are logged but still produce the table and no error.
  if (format != output::Kind::Table) run.Logger->Error().Msg("Invalid output format, defaulting to table");
  table::RenderColoredTable(*run.Out, {}, {{"Subgraph", name}, {"Build Version", version}});
  run.Out->flush();
  return nullptr;
}

// The connector step of the subgraph's config.
Err buildConnectors(const CreateOptions& opts, const qox::subgraph::BuildParams& params) {
  namespace transitive = qox::connector::transitive;
  // Hands the shared connector-build step the config's path (empty when it has none), a shared
  // copy of the config, and the subgraph-specific check, build and update-target functions.
  return supergraph::build::BuildConnectors(
      opts, params, params.SubgraphConfig.FilePath.value_or(""),
      transitive::TransitiveSubgraphBuildOpts{
          .SubgraphConfig = std::make_shared<const qox::subgraph::SubgraphDoc>(params.SubgraphConfig)},
      [&] { return transitive::ValidateIfConnectorLinkNamePresentForAllConnectorsSubgraph(params.SubgraphConfig); },
      transitive::TransitiveSubgraphBuild, transitive::TransitiveSubgraphUpdateTargets,
      &transitive::TransitiveSubgraphUpdateTargetsOpts::Build);
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<CreateOptions>();
  cmd->Use = "create";
  cmd->Short = "Create a SubgraphBuild on Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Build the Subgraph from a config file for Project with some environment variables",
       "qox subgraph build create --subgraph ./app/subgraph.yaml --project pet-lion-2649 --env key1=val1"},
  });
  // No positional arguments; the subgraph is found from --subgraph, the context name and the CI
  // flag.
  cmd->Args = cli::NoArgs();
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddDescriptionFlag(*cmd, &opts->Description, "build");
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  supergraph::build::AddConnectorBuildFlags(
      *cmd, &opts->NoBuildConnectors, &opts->UpdateConnectorLinkSchema, &opts->TargetEnvFile,
      "Do not recursively build all connectors in the subgraph and use their URLs for subgraph "
      "build. (default: false)");
  commands::AddSelfHostedDataPlaneFlag(*cmd, &opts->SelfHosted);
  supergraph::build::MarkConnectorBuildFlagsExclusive(*cmd);
  // Self-hosted builds never run the connector step, so asking to update connector link schemas
  // along with it is refused as conflicting flags.
  cmd->MarkFlagsMutuallyExclusive({"self-hosted-data-plane", "update-connector-link-schema"});

  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    supergraph::build::BindCloudBuildRun(ec, c, *opts);
    return runF ? runF(*opts) : runCreate(*opts);
  };
  return cmd;
}

Err runCreate(const CreateOptions& opts) {
  const RunParts& run = opts.Run;
  SpinnerScope spin(run);
  qox::subgraph::BuildParams params;
  params.Context = *run.Context;
  params.Logger = *run.Logger;
  params.ZyvClient = opts.ZyvClient;
  params.Description = opts.Description;

  // The config lookup takes --subgraph, the context name and the CI flag; any failure is wrapped
  // as "Subgraph not found".
  if (Err err = ctxutils::TakeDoc(opts.Lookups.GetSubgraphConfig(opts.Subgraph, opts.ContextName, opts.CI),
                                  params.SubgraphConfig, messages::ErrSubgraphConfigNotFound)) {
    return E(run.Op, Errorf("Subgraph not found: %w", err));
  }
  // The config's own path, or empty when it has none, is used to resolve both the target and the
  // env files below.
  const std::string configPath = params.SubgraphConfig.FilePath.value_or("");
  auto target = supergraph::build::ResolveCloudBuildTarget(opts, configPath);
  // Returned without the op, as are the env parsing and env file errors below.
  if (!target) return target.error();
  params.ProjectName = target->Project;
  // --env pairs such as key1=val1 become the override variables of the build.
  auto vars = env::ParseEnvVars(opts.EnvVars);
  if (!vars) return vars.error();
  params.OverrideEnvVars = std::move(*vars);
  auto files = supergraph::build::CloudBuildEnvFiles(opts, configPath);
  if (!files) return files.error();
  params.OverrideEnvFiles = std::move(*files);

  // A self-hosted project's subgraph build is the same request, without
  // connector builds.
  if (!opts.NoBuildConnectors && !target->SelfHosted) {
    // A failed connector build stops the run before the subgraph build request is sent.
    if (Err err = buildConnectors(opts, params)) return E(run.Op, err);
  }

  auto result = qox::subgraph::Build(params);
  if (result.Error) {
    // The error stream and the build's metadata go to MapBuildError along with the error.
    return E(run.Op, supergraph::build::MapBuildError(opts.BuildErrors.get(), *run.Logger, run.ErrOut, result.Error,
                                                      result.Metadata));
  }
  // Stopped only once the build has succeeded, before any warning or result is printed.
  spin.Stop();
  for (const std::string& w : result.Resp.Warnings) {
    // Empty warnings are skipped when logging, but the whole list still goes to ShowBuildWarnings.
    if (!w.empty()) run.Logger->Warn().Msg(w);
  }
  // A render failure is returned before ShowBuildWarnings is reached.
  if (Err err = renderBuildCreateOutput(run, result.Resp.SubgraphName, result.Resp.SubgraphBuildVersion)) return err;
  supergraph::build::ShowBuildWarnings(*run.Logger, *run.ErrOut, result.Resp.Warnings, /*logged=*/true);
  return nullptr;
}

}  // namespace qox::commands::subgraph::build
