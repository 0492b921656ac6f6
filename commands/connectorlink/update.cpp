/*
 * Builds `connector-link update` and its run. The run reads the subgraph config, parses the --env
 * entries and resolves the env files. It then hands all of them, with the no-auth HTTP client, to
 * the link refresh. With --add-all-resources it afterwards runs the metadata tool's
 * track-all-entities step. The steps fail fast in that order, so a malformed env entry stops the
 * run before any request. A tool failure after a successful refresh is only logged as a warning.
 */
#include "commands/connectorlink/update.h"

#include "commands/common/flags.h"
#include "commands/common/metadata_tool.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands::connectorlink {

using interror::E;

std::unique_ptr<cli::Command> NewCmdUpdate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const UpdateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UpdateOptions>();
  cmd->Use = "update <connector-link-name>";
  cmd->Short = "Fetch KFV details from the Connector and update the DataConnectorLink";
  cmd->Example = commands::GetExamples({
      {"Update the schema of a DataConnectorLink 'mydb' for Subgraph config 'app'",
       "qox connector-link update mydb --subgraph ./app/subgraph.yaml"},
      {"Update the schema of a DataConnectorLink 'mydb' and add all Models and Commands to the metadata for Subgraph "
       "config 'app'",
       "qox connector-link update mydb --add-all-resources --subgraph ./app/subgraph.yaml"},
  });
  cmd->Args = commands::ExactOneArg("connector-link-name");
  cmd->Flags().BoolVar(&opts->AddAllResources, "add-all-resources", false,
                       "Add all Models and Commands from the updated DataConnectorLink to the local metadata");
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->LinkName = args[0];
    opts->Run = MakeRunParts(ec, c);
    // The client is taken from the execution context's no-auth HTTP client.
    opts->HTTPClient = ec.Clients.NoAuthHTTPClient;
    opts->Lookups = ctxutils::MakeLookups(ec);
    // The real refresh is set here; runF lets a caller run its own function instead.
    opts->UpdateConnectorLink = linkwriter::UpdateConnectorLink;
    return runF ? runF(*opts) : runUpdate(*opts);
  };
  return cmd;
}

Err runUpdate(const UpdateOptions& opts) {
  SpinnerScope spin(opts.Run);
  SubgraphConfigDoc config;
  // TakeDoc fills config from the lookup result or returns its error; SubgraphConfigErr adds the
  // --subgraph value to the message.
  if (Err err = ctxutils::TakeDoc(opts.Lookups.GetSubgraphConfig(opts.Subgraph, opts.ContextName, opts.CI), config,
                                  messages::ErrSubgraphConfigNotFound))
    return E(opts.Run.Op, messages::SubgraphConfigErr(err, opts.Subgraph));
  // Empty when the document has no file path; it is used both for the env-file lookup and for
  // finding the project root.
  const std::string configPath = config.FilePath.value_or("");
  // Parsed before any request; for example {"A=1", "B"} fails on "B".
  auto vars = env::ParseEnvVars(opts.EnvVars);
  if (!vars) return E(opts.Run.Op, vars.error());
  // The env files of the flags, else the context's local env file.
  auto files = opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, configPath);
  // %w keeps the lookup's error as the cause.
  if (!files) return E(opts.Run.Op, Errorf("Unable to parse env files: %w", files.error()));

  linkwriter::UpdateConnectorLinkOpts update{
      .Name = opts.LinkName,
      .SubgraphConfig = config,
      .EnvVars = std::move(*vars),
      .EnvFiles = std::move(*files),
      .HTTPClient = opts.HTTPClient,
      .Logger = *opts.Run.Logger,
      .Port = "",
      .Context = opts.Run.Context ? *opts.Run.Context : runctx::Background(),
  };
  if (Err err = opts.UpdateConnectorLink(update)) return E(opts.Run.Op, err);
  opts.Run.Logger->Info().Msg(Sprintf("DataConnectorLink %q updated successfully", opts.LinkName));
  // Without --add-all-resources the command ends here, after the success line.
  if (!opts.AddAllResources) return nullptr;

  opts.Run.Logger->Info().Msg("Adding all Models and Commands based on the updated DataConnectorLink schema...");
  // The spinner is stopped while the tool runs and started again afterwards.
  spin.Stop();
  auto projectDir = opts.Lookups.GetProjectDir(configPath);
  // Unlike a tool failure, a missing project root here is returned as an error.
  if (!projectDir) return E(opts.Run.Op, projectDir.error());
  const pemrith::Call call = MetadataToolCall(opts.Run, *projectDir);
  Err err = pemrith::TrackAllEntities(call, {.SubgraphConfigPath = configPath, .LinkName = opts.LinkName});
  spin.Start();
  // The refresh has already succeeded, so a tool failure becomes a warning and the command still
  // returns no error.
  if (err) opts.Run.Logger->Warn().Err(err).Msg("Could not add Models and Commands");
  else opts.Run.Logger->Info().Msg("Models and Commands added to the local metadata successfully");
  return nullptr;
}

}  // namespace qox::commands::connectorlink
