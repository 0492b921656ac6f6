/*
 * Runs supergraph build create in one of two modes. If any compose flag is given (subgraph
 * versions or a base supergraph), runCompose builds from existing subgraph build versions.
 * Otherwise runNormal reads a supergraph config, may build its connectors, and then either writes
 * self-hosted artifacts to an output directory or creates a cloud build, prints it, diffs its
 * schema against the applied build and writes a console hint. Both modes resolve the project and
 * data-plane kind through the shared cloud build lookups and check the self-hosted flag rules
 * before sending any build. Every compose flag is exclusive with every config-based input.
 */
#include "commands/supergraph/build/create.h"

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "commands/supergraph/build/connector_step.h"
#include "commands/supergraph/build/schema_diff.h"
#include "internal/settings.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/client.h"
#include "pkg/hints/hints.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/supergraph/build_errors.h"
#include "pkg/supergraph/cloud_build.h"
#include "pkg/table/tables.h"

namespace qox::commands::supergraph::build {

namespace {

using interror::E;
using qox::supergraph::CreateCloudBuildResp;

// The JSON and YAML form of a cloud or compose build's result.
struct cloudBuildOut {
  // Copied field by field from CreateCloudBuildResp in renderOutput.
  std::string BuildVersion;
  std::string BuildURL;
  std::string ProjectName;
  std::string ConsoleURL;
  std::string Description;

  // The keys PrintRecord writes for json and yaml, in this order.
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"build_version", &cloudBuildOut::BuildVersion},
        types::Field{"build_url", &cloudBuildOut::BuildURL},
        types::Field{"project_name", &cloudBuildOut::ProjectName},
        types::Field{"console_url", &cloudBuildOut::ConsoleURL},
        types::Field{"description", &cloudBuildOut::Description},
    };
  }
};

// The flags that select compose mode; runCreate checks the same three.
const char* const kCompose[] = {"subgraph-version", "base-supergraph-version", "base-supergraph-on-applied"};
// The inputs of a config-based build; each is made exclusive with each compose flag.
const char* const kLocalBuildInputs[] = {
    "supergraph", "env", "env-file", "no-build-connectors", "update-connector-link-schema", "target-env-file"};

// The checks run in a fixed order and stop at the first failure. For example, a hosted run with
// --output-dir fails the first check. A self-hosted run with --no-build-connectors and no
// --output-dir reports --no-build-connectors rather than the missing directory.
Err selfHostedFlagValidations(const CreateOptions& opts, const std::string& outputDir, bool selfHosted) {
  if (!outputDir.empty() && !selfHosted) {
    return Errorf("--%s is only supported for self hosted data plane.", "output-dir");
  }
  // These use the Set flags, so an explicit --no-build-connectors=false is still refused on
  // self-hosted.
  if (selfHosted && opts.NoBuildConnectorsSet) {
    return Errorf("--%s is not supported for self-hosted data plane", "no-build-connectors");
  }
  if (selfHosted && opts.TargetEnvFileSet) {
    return Errorf("--%s is not supported for self-hosted data plane", "target-env-file");
  }
  if (selfHosted && outputDir.empty()) {
    return Errorf("--%s need to be specified for self-hosted data plane", "output-dir");
  }
  return nullptr;
}

// Unlike apply, any format other than json or yaml gets the table with no warning.
Err renderOutput(const RunParts& run, const CreateCloudBuildResp& resp) {
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    cloudBuildOut out{resp.BuildVersion, resp.BuildURL, resp.ProjectName, resp.ConsoleURL, resp.Description};
    if (Err err = PrintRecord(*run.Out, out, format == output::Kind::Json)) {
      return Errorf("Invalid Supergraph build response: %w", err);
    }
    return nullptr;
  }
  qox::supergraph::RenderCreateCloudBuildTable(*run.Out, resp);
  return nullptr;
}

// The warnings logged, the result printed, then the warnings' hints.
Err showCloudBuild(const RunParts& run, const CreateCloudBuildResp& resp) {
  for (const std::string& w : resp.BuildWarnings) {
    if (!w.empty()) run.Logger->Warn().Msg(w);
  }
  if (Err err = renderOutput(run, resp)) return err;
  // logged=true because the loop above already logged the warnings, so only the hints are printed
  // here.
  ShowBuildWarnings(*run.Logger, *run.ErrOut, resp.BuildWarnings, /*logged=*/true);
  return nullptr;
}

// The summary of a self-hosted build: its version and the observability
// host name, in the output format exactly as typed.
Err showComposeBuildOutForSelfHosted(const RunParts& run, const qox::supergraph::SelfHostedBuildResult& r) {
  for (const std::string& w : r.Warnings) {
    if (!w.empty()) run.Logger->Warn().Msg(w);
  }
  // Only the first element of the relative-path pair is shown.
  run.Logger->Info().Msgf("Build artifacts written to %q", fsutil::GetRelFilePath(r.OutputDir).first);
  auto host = DecodeControlPlaneKey(r.ControlPlaneKey);
  if (!host) return host.error();
  if (Err err = table::SimpleTable({{"build_version", r.BuildVersion}, {"observability_hostname", *host}}, *run.Out,
                                   run.OutFormat)) {
    return err;
  }
  // The warnings were logged at the top, so only their hints are printed.
  ShowBuildWarnings(*run.Logger, *run.ErrOut, r.Warnings, /*logged=*/true);
  return nullptr;
}

// Compares the new build's schema with the applied build's and logs the
// outcome; a project without an applied build has nothing to compare.
Err schemaDiff(const RunParts& run, const std::string& project, const std::string& version) {
  auto [builds, err] = gql::ListBuildsByProjectName(*run.Context, *run.Client, project);
  if (err) return messages::SanitizeApiErr(err, project);
  // Points into builds and stays valid while builds is in scope. The first build with a non-empty
  // IsApplied wins.
  const std::string* applied = nullptr;
  for (const auto& b : builds.GetBuilds()) {
    if (!b.GetIsApplied().empty()) {
      applied = &b.Version;
      break;
    }
  }
  if (!applied) {
    run.Logger->Debug().Msg("No applied build to diff against");
    return nullptr;
  }
  run.Logger->Info().Msgf("Doing a schema diff for current build version %q against applied build version %q", version,
                          *applied);
  // Diffs the new version against the applied one; an API error is sanitized for the project.
  auto [diff, derr] = gql::GenerateApiDiff(*run.Context, *run.Client, version, *applied, project);
  if (derr) return messages::SanitizeApiErr(derr, project);
  // group sorts the changes into breaking, dangerous and non-breaking lists.
  auto g = group(diff);
  if (!g) return g.error();
  const std::string link = diffConsoleUrl(settings::kConsoleHost, project, version, *applied);
  if (!g->Breaking.empty() || !g->Dangerous.empty()) {
    std::string summary;
    // Counts are turned into strings and quoted. With 2 breaking and 1 dangerous changes, the
    // summary reads "2" breaking and "1" dangerous.
    if (!g->Breaking.empty()) summary = Sprintf("%q breaking", std::to_string(g->Breaking.size()));
    if (!g->Dangerous.empty()) {
      if (!summary.empty()) summary += " and ";
      summary += Sprintf("%q dangerous", std::to_string(g->Dangerous.size()));
    }
    run.Logger->Warn().Msgf(
        "SupergraphBuild %q has %s changes against the applied build %q. Check the diff in console %q", version,
        summary, *applied, link);
  } else if (!g->NonBreaking.empty()) {
    run.Logger->Info().Msgf(
        "SupergraphBuild %q has %d safe changes against the applied build %q. Check the diff in console %q", version,
        g->NonBreaking.size(), *applied, link);
  } else {
    run.Logger->Info().Msgf("SupergraphBuild %q has no changes against the applied build %q", version, *applied);
  }
  return nullptr;
}

// The connector step of the supergraph's config: every connector of every
// subgraph.
Err buildConnectors(const CreateOptions& opts, const qox::supergraph::CreateCloudBuildParams& params) {
  namespace transitive = qox::connector::transitive;
  const log::Logger& logger = *opts.Run.Logger;
  // The config path is the config's FilePath, or empty when it has none. The validate lambda runs
  // only with --update-connector-link-schema, and the built results go into the update options'
  // Builds member.
  return BuildConnectors(
      opts, params, params.SupergraphConfig.FilePath.value_or(""),
      transitive::TransitiveSupergraphBuildOpts{.SupergraphConfig = &params.SupergraphConfig},
      [&] {
        return transitive::ValidateIfConnectorLinkNamePresentForAllConnectorsSupergraph(logger,
                                                                                        params.SupergraphConfig);
      },
      transitive::TransitiveSupergraphBuild, transitive::TransitiveSupergraphUpdateTargets,
      &transitive::TransitiveSupergraphUpdateTargetsOpts::Builds);
}

Err runCompose(const CreateOptions& opts, const std::string& outputDir) {
  const RunParts& run = opts.Run;
  // The order of checks matters. Subgraph versions given alone still land here and fail this
  // check, because a base supergraph is required.
  if (opts.BaseSupergraphVersion.empty() && !opts.BaseSupergraphOnApplied) {
    return E(run.Op, Errorf("Either --%s or --%s need to be specified", "base-supergraph-version",
                            "base-supergraph-on-applied"));
  }
  if (!opts.BaseSupergraphVersion.empty() && opts.BaseSupergraphOnApplied) {
    return E(run.Op,
             Errorf("Cannot specify --%s and --%s together", "base-supergraph-version", "base-supergraph-on-applied"));
  }
  if (opts.SubgraphVersions.empty())
    return E(run.Op, Errorf("Specify a subgraph version with --%s", "subgraph-version"));
  // A compose build has no config, so the config path is empty and only flags and context decide.
  auto target = ResolveCloudBuildTarget(opts, "");
  if (!target) return target.error();
  const std::string& project = target->Project;

  if (target->SelfHosted) {
    // Passing true applies the self-hosted rules, so a self-hosted compose build needs
    // --output-dir.
    if (Err err = selfHostedFlagValidations(opts, outputDir, true)) return E(run.Op, err);
    auto r = qox::supergraph::ComposeBuildForSelfHosted(*run.Context, project, opts.BaseSupergraphVersion,
                                                        opts.Description, opts.BaseSupergraphOnApplied,
                                                        opts.SubgraphVersions, outputDir, *run.Client);
    if (!r) return E(run.Op, r.error());
    if (Err err = showComposeBuildOutForSelfHosted(run, *r)) return E(run.Op, err);
    return nullptr;
  }
  // The hosted compose build gets no output directory, and its result goes through the same
  // display as a config-based cloud build.
  auto resp = qox::supergraph::ComposeSupergraphBuild(*run.Context, *run.Client, project, opts.BaseSupergraphVersion,
                                                      opts.Description, opts.SubgraphVersions);
  if (!resp) return E(run.Op, resp.error());
  if (Err err = showCloudBuild(run, *resp)) return E(run.Op, err);
  return nullptr;
}

Err runNormal(const CreateOptions& opts, const std::string& outputDir) {
  const RunParts& run = opts.Run;
  const log::Logger& logger = *run.Logger;
  qox::supergraph::CreateCloudBuildParams params;
  params.Description = opts.Description;
  params.Logger = logger;
  params.Context = *run.Context;
  params.ZyvClient = opts.ZyvClient;
  params.ConsoleHost = run.ConsoleHost;

  // The config comes from --supergraph, else from the selected context.
  auto supergraphConfig = opts.Lookups.GetSupergraphConfig(opts.Supergraph, opts.ContextName, opts.CI);
  if (!supergraphConfig) {
    return E(run.Op,
             messages::SuperGraphConfigErr(supergraphConfig.error(), params.SupergraphConfig.FilePath.value_or("")));
  }
  params.SupergraphConfig = std::move(*supergraphConfig);
  const std::string configPath = params.SupergraphConfig.FilePath.value_or("");
  // Declining the prompt returns success with nothing built; a prompt failure is returned
  // unwrapped.
  if (!opts.NoPrompt) {
    auto proceed = cmdprompter::ConfirmSupergraphConfig(configPath, "cloud", opts.Supergraph.empty(), logger);
    if (!proceed) return proceed.error();
    if (!*proceed) return nullptr;
  }

  // The spinner starts after the prompt, so it never covers the question.
  SpinnerScope spin(run);
  auto target = ResolveCloudBuildTarget(opts, configPath);
  if (!target) return target.error();
  const std::string& project = target->Project;
  params.ProjectName = project;
  const bool selfHosted = target->SelfHosted;
  // Checked only after the target is resolved, since the rules depend on whether the data plane is
  // self-hosted.
  if (Err err = selfHostedFlagValidations(opts, outputDir, selfHosted)) return E(run.Op, err);
  // Env vars are parsed before env files, so a bad --env value is reported first.
  auto vars = env::ParseEnvVars(opts.EnvVars);
  if (!vars) return E(run.Op, Errorf("Unable to parse env vars: %w", vars.error()));
  params.OverrideEnvVars = std::move(*vars);
  auto files = CloudBuildEnvFiles(opts, configPath);
  if (!files) return files.error();
  params.OverrideEnvFiles = std::move(*files);

  // Connectors are built only for hosted builds, unless --no-build-connectors is given.
  if (!opts.NoBuildConnectors && !selfHosted) {
    if (Err err = buildConnectors(opts, params)) return E(run.Op, err);
  }

  if (selfHosted || !outputDir.empty()) {
    auto r = qox::supergraph::BuildForSelfHosted(outputDir, params);
    if (!r) return E(run.Op, r.error());
    // The payload is recorded only when a version came back.
    if (!r->BuildVersion.empty()) run.AddPayload("build_version", r->BuildVersion);
    spin.Stop();
    if (Err err = showComposeBuildOutForSelfHosted(run, *r)) return E(run.Op, err);
    return nullptr;
  }

  auto result = qox::supergraph::CloudBuild(params);
  // The error is mapped with the build's metadata, so it can point at the failing config value
  // before being wrapped under the op.
  if (result.Error) {
    return E(run.Op, MapBuildError(opts.BuildErrors.get(), logger, run.ErrOut, result.Error, result.Metadata));
  }
  const CreateCloudBuildResp& resp = result.Resp;
  if (!resp.BuildVersion.empty()) run.AddPayload("build_version", resp.BuildVersion);
  spin.Stop();
  if (Err err = showCloudBuild(run, resp)) return E(run.Op, err);

  // A diff failure is returned as the command's error even though the build was already created
  // and printed.
  if (!opts.NoDiff) {
    if (Err err = schemaDiff(run, project, resp.BuildVersion)) return E(run.Op, err);
  }
  std::string hint =
      Sprintf("Explore SupergraphBuild on the QOX console: qox console --%s %s", "build-version", resp.BuildVersion);
  // --project is added to the hint only when it was given on the command line.
  if (opts.ProjectSet) hint = hints::AddFlagsToHint(hint, {{"project", project}});
  hints::WriteHint(*run.ErrOut, hint);
  return nullptr;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<CreateOptions>();
  cmd->Use = "create";
  cmd->Short = "Create a SupergraphBuild on Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Build the Connectors and the Supergraph",
       "qox supergraph build create --supergraph supergraph.yaml --project pet-lion-2649 --env-file .env.cloud"},
      {"Build the Supergraph without building the Connectors",
       "qox supergraph build create --supergraph supergraph.yaml --project pet-lion-2649 --no-build-connectors"},
      {"Build the Supergraph and update the link schema and target env file",
       "qox supergraph build create --supergraph supergraph.yaml --project pet-lion-2649 "
       "--update-connector-link-schema --target-env-file .env.cloud"},
      {"Build a composed Supergraph using Subgraphs with build versions and using the applied Supergraph Build as "
       "the base Supergraph",
       "qox supergraph build create --subgraph-version globals:c15b0b4031 --subgraph-version my_subgraph:c15b0b4031 "
       "--base-supergraph-on-applied"},
      {"Build a composed Supergraph using Subgraphs with build versions and base Supergraph version",
       "qox supergraph build create --subgraph-version globals:c15b0b4031 --subgraph-version my_subgraph:c15b0b4031 "
       "--base-supergraph-version c15b0b4871"},
  });
  // Takes no positional arguments; every input comes from flags.
  cmd->Args = cli::NoArgs();
  (void)commands::AddSupergraphFlag(*cmd, &opts->Supergraph);
  commands::AddDescriptionFlag(*cmd, &opts->Description, "build");
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  AddConnectorBuildFlags(*cmd, &opts->NoBuildConnectors, &opts->UpdateConnectorLinkSchema, &opts->TargetEnvFile,
                         "Do not recursively build all connectors in all subgraphs and use their URLs for supergraph "
                         "build. (default: false)");
  cmd->Flags().StringArrayVar(&opts->SubgraphVersions, "subgraph-version", {},
                              "Subgraph(s) with build version to compose");
  cmd->Flags().StringVar(&opts->BaseSupergraphVersion, "base-supergraph-version", "",
                         "Base Supergraph version for the compose build");
  commands::AddSelfHostedDataPlaneFlag(*cmd, &opts->SelfHosted);
  cmd->Flags().StringVar(&opts->OutputDir, "output-dir", "", "Path to the directory to output the build artifacts");
  cmd->Flags().BoolVar(&opts->NoDiff, "no-diff", false, "Do not do a schema diff against the applied build");
  cmd->Flags().BoolVar(&opts->BaseSupergraphOnApplied, "base-supergraph-on-applied", false,
                       "Use the applied Supergraph as the base supergraph");

  // Called after every flag above is registered, as the exclusivity calls require.
  MarkConnectorBuildFlagsExclusive(*cmd);
  // Declares 3 × 6 = 18 pairs. Compose flags are not made exclusive with each other, so they
  // combine.
  for (const char* compose : kCompose) {
    for (const char* input : kLocalBuildInputs) cmd->MarkFlagsMutuallyExclusive({compose, input});
  }

  // The Changed flags are read at run time, after parsing. Abs is stored as a function so
  // runCreate resolves --output-dir through it.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    BindCloudBuildRun(ec, c, *opts);
    opts->ProjectSet = c.Flags().Changed("project");
    opts->NoBuildConnectorsSet = c.Flags().Changed("no-build-connectors");
    opts->TargetEnvFileSet = c.Flags().Changed("target-env-file");
    // NoPrompt comes from the context's settings, not from a flag on this command.
    opts->NoPrompt = ec.Settings.NoPrompt;
    opts->Abs = [](const std::string& path) { return fsutil::Abs(path); };
    return runF ? runF(*opts) : runCreate(*opts);
  };
  return cmd;
}

Err runCreate(const CreateOptions& opts) {
  std::string outputDir;
  if (!opts.OutputDir.empty()) {
    // The output directory is made absolute before either mode runs, and a failure stops the
    // command under its op.
    auto abs = opts.Abs(opts.OutputDir);
    if (!abs) return E(opts.Run.Op, abs.error());
    outputDir = std::move(*abs);
  }
  // Any one compose input selects compose mode; runCompose then checks that the combination is
  // complete.
  bool compose = !opts.BaseSupergraphVersion.empty() || opts.BaseSupergraphOnApplied || !opts.SubgraphVersions.empty();
  return compose ? runCompose(opts, outputDir) : runNormal(opts, outputDir);
}

}  // namespace qox::commands::supergraph::build
