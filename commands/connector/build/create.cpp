/*
 * Defines `connector build create`. CreateCmd binds the flags into a shared options record and, at
 * run time, fills in the run parts, clients and lookups before calling runCreate or a given
 * runner. runCreate reads the connector config and resolves project and env. If targets are named,
 * it locks and reads them, then builds through the connector package, polls the deployment, prints
 * it and last rewrites the targets. Every error it returns is wrapped with the command's op.
 */
#include "commands/connector/build/create.h"

#include <optional>

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/connector/build.h"
#include "pkg/connector/build_targets.h"
#include "pkg/connector/env.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/env.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/messages/messages.h"

namespace qox::commands::connector::build {

using interror::E;
using ConnectorDoc = types::SrcInfo<types::connector::Connector>;
using SubgraphDoc = types::SrcInfo<types::subgraph::Subgraph>;

std::unique_ptr<cli::Command> CreateCmd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const CreateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // Shared with the RunE closure, so the flag values bound here are read at run time and outlive
  // this function.
  auto opts = std::make_shared<CreateOptions>();
  cmd->Use = "create --connector <path-to-connector-config-file>";
  cmd->Short = "Create a ConnectorBuild on Trelvo QOX";
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  commands::AddConnectorFlag(*cmd, &opts->Connector);
  commands::AddProjectFlag(*cmd, &opts->Project);
  cmd->Flags().StringVar(&opts->TargetSubgraph, "target-subgraph", "",
                         "Path to Subgraph config file containing target DataConnectorLink");
  cmd->Flags().StringVar(&opts->TargetConnectorLink, "target-connector-link", "",
                         "DataConnectorLink to update with the schema from the ConnectorBuild");
  cmd->Flags().BoolVar(&opts->UpdateConnectorLinkSchema, "update-connector-link-schema", false,
                       "Update DataConnectorLink schema with the KFV schema of the built connector. (default: false)");
  cmd->Flags().StringVar(&opts->TargetEnvFile, "target-env-file", "",
                         "Path to the env file in which the Build URLs should be updated in");
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->MarkFlagsRequiredTogether({"target-subgraph", "target-connector-link"});
  // This group adds the env file to the first, so giving any one of the three target flags
  // requires the other two.
  cmd->MarkFlagsRequiredTogether({"target-subgraph", "target-connector-link", "target-env-file"});
  // ec is captured by reference and must outlive the command.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Client = ec.Clients.ZyvClient;
    opts->HttpClient = ec.Clients.HttpClient;
    opts->Lookups = ctxutils::MakeLookups(ec);
    // runF lets a test run its own function on the filled options instead of runCreate.
    return runF ? runF(*opts) : runCreate(*opts);
  };
  return cmd;
}

Err runCreate(const CreateOptions& opts) {
  // Started here; stopped before printing, or by the guard on any early return.
  SpinnerScope spin(opts.Run);
  const log::Logger& logger = *opts.Run.Logger;

  ConnectorDoc connector;
  if (Err err = ctxutils::TakeDoc(opts.Lookups.GetConnectorConfig(opts.Connector), connector)) return E(opts.Run.Op, err);
  const auto& subgraphName = connector.Val.Definition.Val.Subgraph;
  // A missing subgraph key, a null value and an empty name all fail the same way.
  if (!subgraphName || !subgraphName->Val || subgraphName->Val->empty()) {
    return E(opts.Run.Op, Errorf("Subgraph not found: %w",
                             Errorf("Subgraph not defined in Connector config file %q", opts.Connector)));
  }
  auto project = opts.Lookups.GetProjectName(opts.Project, "", opts.ContextName, opts.CI);
  if (!project) return E(opts.Run.Op, messages::ProjectNameMissingErr());
  auto envVars = env::ParseEnvVars(opts.EnvVars);
  if (!envVars) return E(opts.Run.Op, envVars.error());
  auto envFiles = opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::CloudEnvFile, opts.ContextName, opts.CI, "");
  if (!envFiles) return E(opts.Run.Op, Errorf("Unable to parse env files: %w", envFiles.error()));

  // The targets are checked before anything is built.
  std::optional<SubgraphDoc> targetSubgraph;
  std::optional<types::SrcInfo<metadata::V2SubgraphObject>> targetLink;
  // Both names are needed; the flag groups make the env file come with them.
  if (!opts.TargetSubgraph.empty() && !opts.TargetConnectorLink.empty()) {
    // The targets are read, and rewritten once the build is deployed, under
    // the project's lock, taken before anything is built: another run
    // changing the project fails this one at once, and none changes the link
    // in between (its update would be lost).
    if (opts.Lookups.GetSubgraphConfigPath) {
      // The lock is skipped when the lookups have no path function or it finds no path.
      if (auto path = opts.Lookups.GetSubgraphConfigPath(opts.TargetSubgraph, opts.ContextName, opts.CI)) {
        // A lock held elsewhere fails the command here, before any request is sent.
        if (Err err = fsutil::LockForChange(*path)) return E(opts.Run.Op, err);
      }
    }
    // Constructed empty so TakeDoc can fill it in place.
    targetSubgraph.emplace();
    if (Err err = ctxutils::TakeDoc(opts.Lookups.GetSubgraphConfig(opts.TargetSubgraph, opts.ContextName, opts.CI),
                                    *targetSubgraph, messages::ErrSubgraphConfigNotFound)) {
      return E(opts.Run.Op, messages::SubgraphConfigErr(err, opts.TargetSubgraph));
    }
    // An unknown link name fails here, still before anything is built.
    auto link = qox::connector::GetConnectorLinkObj(opts.TargetConnectorLink, *targetSubgraph);
    if (!link) return E(opts.Run.Op, link.error());
    targetLink = std::move(*link);
  }

  logger.Info().Msg("Creating ConnectorBuild...");
  // Build covers the subgraph check, the packing, the upload and the deploy request; it returns
  // the build ID and the auth header used below.
  auto built = qox::connector::Build({.Logger = logger,
                                      .Context = *opts.Run.Context,
                                      .Client = opts.Client,
                                      .HttpClient = opts.HttpClient,
                                      .Connector = &connector.Val,
                                      .ConnectorConfigPath = connector.FilePath.value_or(""),
                                      .ProjectName = *project,
                                      .SubgraphName = *subgraphName->Val,
                                      .EnvVars = *envVars,
                                      .EnvFiles = *envFiles});
  if (!built) return E(opts.Run.Op, Errorf("Failed building Connector: %w", built.error()));
  logger.Info().Msgf("ConnectorBuild created with ID %q", built->BuildID.String());
  logger.Info().Msg("Fetching ConnectorBuild deployment details...");
  // PollWait comes from the options, so a test can replace the sleep between looks at the
  // deployment.
  auto details = qox::connector::GetBuildDetailsWithRetry(*opts.Run.Context, *opts.Client, logger, built->BuildID,
                                                          opts.PollWait);
  if (!details) return E(opts.Run.Op, Errorf("Failed fetching ConnectorBuild details: %w", details.error()));
  logger.Info().Msg("ConnectorBuild deployed successfully");
  // Stopped before printing so the spinner does not mix with the results.
  spin.Stop();
  if (Err err = qox::connector::PrintBuildOutput(opts.Run.OutFormat, *opts.Run.Out, *details, logger, built->AuthHeader)) {
    return E(opts.Run.Op, Errorf("Error printing ConnectorBuild details: %w", err));
  }

  // Without targets the command ends once the result is printed.
  if (!targetLink) return nullptr;
  auto targetEnvFile =
      opts.Lookups.GetTargetEnvFile(ctxutils::CloudEnvFile, opts.TargetEnvFile, opts.ContextName, "", opts.CI);
  if (!targetEnvFile) return E(opts.Run.Op, targetEnvFile.error());
  // The target documents are moved in: they were read under the lock and are not used again here.
  if (Err err = qox::connector::UpdateTargets({.Logger = logger,
                                               .SubgraphConfig = std::move(*targetSubgraph),
                                               .KavrelConnectorLinkObj = std::move(*targetLink),
                                               .TargetEnvFilePath = *targetEnvFile,
                                               .UpdateConnectorLinkSchema = opts.UpdateConnectorLinkSchema,
                                               .AuthHeader = built->AuthHeader,
                                               .Details = *details})) {
    return E(opts.Run.Op, err);
  }
  return nullptr;
}

}  // namespace qox::commands::connector::build
