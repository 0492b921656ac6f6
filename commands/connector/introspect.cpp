/*
 * Builds the connector introspect command and runs it. The command's closures fill
 * IntrospectOptions from the flags and the execution context. runIntrospect then finds the
 * connector config, either by name inside a subgraph config or by its own path, resolves the env
 * values and runs the connector tooling's introspection. When the connector came from a subgraph
 * and link updating is on, updateConnectorLink runs the connector in a container on a free port,
 * waits for it to be healthy, rewrites the DataConnectorLink and removes the container. The run
 * ends by adding all models and commands through pemrith, or by printing hints for adding them.
 */
#include "commands/connector/introspect.h"

#include "commands/common/flags.h"
#include "pkg/connector/env.h"
#include "pkg/connector/local_run.h"
#include "pkg/connector/package_definition.h"
#include "pkg/connector/tooling.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/hints/hints.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/process/process.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands::connector {

using interror::E;
using qox::connector::IntrospectOpts;
using SubgraphDoc = types::SrcInfo<types::subgraph::Subgraph>;
using ConnectorDoc = types::SrcInfo<types::connector::Connector>;

// When runF is non-null it replaces runIntrospect, with the same filled-in options. The options
// live in a shared_ptr that both closures capture, so the flag bindings stay valid for as long as
// the command exists. The RunE closure and Base hold ec by reference, so ec must outlive the
// command.
std::unique_ptr<cli::Command> NewCmdIntrospect(qox::context::ExecutionContext& ec,
                                               std::function<Err(const IntrospectOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<IntrospectOptions>();
  cmd->Use = "introspect <connector-name> --subgraph <path-to-subgraph-config-file>";
  cmd->Short = "Introspect the Connector data source to update the Connector configuration";
  cmd->Example = commands::GetExamples({
      {"Introspect Connector my_db from Subgraph located at ./foo/subgraph.yaml and update DataConnectorLink",
       "qox connector introspect my_db --subgraph ./foo/subgraph.yaml"},
      {"Introspect Connector located at ./foo/my_db/connector.yaml",
       "qox connector introspect --connector ./foo/my_db/connector.yaml"},
      {"Introspect Connector my_db but do not update DataConnectorLink",
       "qox connector introspect my_db --subgraph ./foo/subgraph.yaml --no-update-link"},
  });
  // Takes at most one positional word, the connector name. The name and --connector are the two
  // ways runIntrospect can find the config.
  cmd->Args = commands::MaximumNArgs(1, "connector-name");
  commands::AddConnectorFlag(*cmd, &opts->Connector);
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->Flags().BoolVar(&opts->NoUpdateLink, "no-update-link", false, "Ignore updating DataConnectorLink in the metadata");
  cmd->Flags().BoolVar(&opts->AddAllResources, "add-all-resources", false,
                       "Add all Models and Commands from the updated DataConnectorLink to the local metadata");
  // --subgraph names a file that holds the connector by name, and --connector points at the
  // connector file itself, so a run uses only one of the two lookups.
  cmd->MarkFlagsMutuallyExclusive({"subgraph", "connector"});
  // --add-all-resources works on the updated link, which --no-update-link would skip, so the flags
  // cannot be combined.
  cmd->MarkFlagsMutuallyExclusive({"add-all-resources", "no-update-link"});
  cmd->PreRunE = [opts](cli::Command&, const cli::Args& args) -> Err {
    // A run needs either a name or a --connector path; with neither, there is nothing to look up.
    // Only this pair is checked before RunE.
    if (args.empty() && opts->Connector.empty()) {
      return Errorf("Either pass Connector name as argument with --%s flag or pass path to Connector config file with --%s flag",
                    "subgraph", "connector");
    }
    return nullptr;
  };
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    // An empty Name later sends runIntrospect down the --connector path instead of the subgraph
    // search.
    opts->Name = args.empty() ? "" : args[0];
    // Records whether the user typed the flag, not just its value. The closing hints repeat only
    // the flags that were typed, so a default subgraph or context is not echoed back.
    opts->SubgraphSet = c.Flags().Changed("subgraph");
    opts->ContextSet = c.Flags().Changed("context");
    opts->Run = MakeRunParts(ec, c);
    // Deferred so the tooling options are built from ec at run time. The run then adds the
    // connector config and the parsed env values on top.
    opts->Base = [&ec] {
      IntrospectOpts o;
      FillToolingContext(ec, o);
      o.Stdout = &ec.IO.Stdout;
      o.Stderr = &ec.IO.Stderr;
      o.HTTPClient = ec.Clients.NoAuthHTTPClient;
      o.TelemetryEvent = ec.Run.TelemetryEvent.get();
      return o;
    };
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runIntrospect(*opts);
  };
  return cmd;
}

namespace {

// The connector of the subgraph's connectors entries named name, and the name
// of its link.
Err FindInSubgraph(const IntrospectOptions& opts, const SubgraphDoc& subgraph, ConnectorDoc& found,
                   std::string& linkName) {
  // Walks the subgraph's connector entries in order and stops at the first one whose loaded config
  // carries the wanted name.
  const auto& connectors = subgraph.Val.Definition.Val.Connectors;
  if (!connectors || !connectors->Val) return E(opts.Run.Op, NewError("No Connectors found in provided Subgraph config"));
  const std::string subgraphPath = subgraph.FilePath.value_or("");
  // Each entry's config is loaded before its name is compared. A config that cannot be read ends
  // the search with an error, even when a later entry would have matched.
  for (const auto& entry : *connectors->Val) {
    std::string path = entry.Val.Path.Val;
    // Paths that do not start with "/" are resolved against the subgraph config's own file path;
    // an absolute path is used as it stands.
    if (!path.starts_with("/")) {
      path = qox::configdoc::GetAbsContextDirPathFromConnectorConfig(subgraphPath, path);
    }
    ConnectorDoc doc;
    if (Err err = ctxutils::TakeDoc(opts.Lookups.GetConnectorConfig(path), doc)) {
      return E(opts.Run.Op, Errorf("Could not get Connector config to introspect Connector data source: %w", err));
    }
    if (doc.Val.Definition.Val.Name.Val != opts.Name) continue;
    const auto& link = entry.Val.ConnectorLinkName;
    // An entry without a ConnectorLinkName uses the connector's name as the link name. For
    // example, connector my_db with no link entry updates the link my_db.
    linkName = link && link->Val ? *link->Val : opts.Name;
    found = std::move(doc);
    return nullptr;
  }
  return E(opts.Run.Op, Errorf("Connector %s not found in Subgraph config", opts.Name));
}

}  // namespace

// The spinner runs for the whole call and is paused only around the pemrith step below. Every
// error is wrapped with the run's operation name.
Err runIntrospect(const IntrospectOptions& opts) {
  SpinnerScope spin(opts.Run);

  ConnectorDoc connector;
  std::optional<SubgraphDoc> subgraph;
  std::string linkName;
  // With a name, the subgraph config is loaded and kept, because it is needed later for the link
  // update. Without a name, subgraph stays empty, and that later makes the link step return early.
  if (!opts.Name.empty()) {
    subgraph.emplace();
    if (Err err = ctxutils::TakeDoc(opts.Lookups.GetSubgraphConfig(opts.Subgraph, opts.ContextName, opts.CI), *subgraph,
                                    messages::ErrSubgraphConfigNotFound)) {
      return E(opts.Run.Op, messages::SubgraphConfigErr(err, opts.Subgraph));
    }
    if (Err err = FindInSubgraph(opts, *subgraph, connector, linkName)) return err;
  } else if (Err err = ctxutils::TakeDoc(opts.Lookups.GetConnectorConfig(opts.Connector), connector)) {
    return E(opts.Run.Op, Errorf("Could not get Connector config to introspect Connector data source: %w", err));
  }
  // The connector file's path is the anchor for finding its local env file. An empty path is
  // passed on when the document carries none.
  const std::string connectorPath = connector.FilePath.value_or("");
  const std::string& source = connector.Val.Definition.Val.Source.Val;

  auto envVars = env::ParseEnvVars(opts.EnvVars);
  if (!envVars) return E(opts.Run.Op, Errorf("Unable to parse env vars: %w", envVars.error()));
  auto envFiles = opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, connectorPath);
  if (!envFiles) return E(opts.Run.Op, Errorf("Unable to parse env files: %w", envFiles.error()));

  // Starts from the deferred base options and adds the connector config and the env values that
  // were just resolved.
  IntrospectOpts io = opts.Base();
  io.ConnectorConfig = connector;
  io.EnvVars = *envVars;
  io.EnvFiles = *envFiles;
  if (Err err = qox::connector::Introspect(io)) {
    // A connector with no data source to introspect is not a failure: the message is logged and
    // the run still goes on to the link update.
    if (!Is(err, qox::connector::ErrNoDatasourceToIntrospect)) {
      // For other failures, the connector's source is added to the telemetry event before
      // returning, so the error report shows which connector failed.
      if (io.TelemetryEvent) io.TelemetryEvent->AddPayload("hub-connector", source);
      return E(opts.Run.Op, err);
    }
    opts.Run.Logger->Info().Msg(err.Message());
  }

  // Stops here when --no-update-link is set or the connector came from --connector, since neither
  // case has a subgraph whose link could be rewritten.
  if (opts.NoUpdateLink || !subgraph) return nullptr;
  if (Err err = updateConnectorLink(linkName, *subgraph, io, opts.HealthPollLimit)) return E(opts.Run.Op, err);

  const std::string subgraphPath = subgraph->FilePath.value_or("");
  if (opts.AddAllResources) {
    opts.Run.Logger->Info().Msg("Adding all Models and Commands based on the updated DataConnectorLink schema...");
    // The spinner is stopped while the metadata tool writes its own output to Stdout, then started
    // again afterwards whatever the outcome.
    spin.Stop();
    auto projectDir = opts.Lookups.GetProjectDir(subgraphPath);
    if (!projectDir) return E(opts.Run.Op, projectDir.error());
    pemrith::Call call{.Context = io.Context,
                       .Event = io.TelemetryEvent,
                       .Out = io.Stdout,
                       .Logger = opts.Run.Logger,
                       .ProjectDir = *projectDir};
    Err err = pemrith::TrackAllEntities(call, {.SubgraphConfigPath = subgraphPath, .LinkName = linkName});
    spin.Start();
    // The link was already updated by this point, so a failure to add entities is only a warning
    // and the command still succeeds.
    if (err) {
      opts.Run.Logger->Warn().Err(err).Msg("Could not add Models and Commands");
      return nullptr;
    }
    opts.Run.Logger->Info().Msg("Models and Commands added to the local metadata successfully");
    hints::WriteHint(*opts.Run.ErrOut, "Build the Supergraph for local Engine: qox supergraph build local");
    return nullptr;
  }

  // Only the flags the user typed are added to the hints. For example, with --subgraph
  // ./foo/subgraph.yaml and link my_db, the first hint reads qox model add my_db "*" with
  // --subgraph ./foo/subgraph.yaml added.
  std::map<std::string, std::string> flags;
  if (opts.SubgraphSet) flags["subgraph"] = opts.Subgraph;
  if (opts.ContextSet) flags["context"] = opts.ContextName;
  for (const char* text : {"Add all Models from the DataConnectorLink schema: qox model add %s",
                           "Add all Commands from the DataConnectorLink schema: qox command add %s",
                           "Add all Relationships from the DataConnectorLink schema: qox relationship add %s"}) {
    // The "*" argument is appended to each formatted hint so that the suggested command covers
    // every item in the link schema.
    hints::WriteHint(*opts.Run.ErrOut, hints::AddFlagsToHint(Sprintf(text, linkName) + " \"*\"", flags));
  }
  return nullptr;
}

Err updateConnectorLink(const std::string& linkName, const SubgraphDoc& subgraph, const IntrospectOpts& opts,
                        std::chrono::milliseconds healthPollLimit) {
  // The same port is used to publish the container, to poll its health and to reach it when the
  // link is rewritten.
  auto port = qox::connector::GetRandomOpenPort();
  if (!port) return port.error();
  const auto& def = opts.ConnectorConfig.Val.Definition.Val;
  opts.Logger.Info().Msg("Starting Connector's docker container to fetch schema for DataConnectorLink...");
  // An interrupt waits until the container is removed (or never came up).
  process::PendingCleanup cleanup;
  // The subgraph's name is passed along with the port and env values. If the container does not
  // come up, the function returns before the teardown, because there is no id to remove.
  auto id = qox::connector::BringUpDockerContainer(
      opts.Context, *port, subgraph.Val.Definition.Val.Name.Val, opts.EnvVars,
      {.ConnectorConfig = opts.ConnectorConfig, .EnvFiles = opts.EnvFiles, .Out = opts.Stdout,
       .TelemetryEvent = opts.TelemetryEvent, .Logger = opts.Logger});
  if (!id) return id.error();

  // The health poll and the link update run inside a lambda that returns its error instead of
  // leaving the function, so the teardown below runs after either outcome.
  auto result = [&]() -> Err {
    opts.Logger.Info().Msg("Waiting for the Connector service to be healthy...");
    if (Err err = qox::connector::PollHealthy(opts.Context, *port, *opts.HTTPClient, opts.Logger, healthPollLimit)) {
      // A health-poll failure adds the connector's source to the telemetry payload, the same as an
      // introspection failure does.
      if (opts.TelemetryEvent) opts.TelemetryEvent->AddPayload("hub-connector", def.Source.Val);
      return err;
    }
    opts.Logger.Info().Msg("Updating DataConnectorLink...");
    if (Err err = linkwriter::UpdateConnectorLink({.Name = linkName,
                                                   .SubgraphConfig = subgraph,
                                                   .EnvVars = opts.EnvVars,
                                                   .EnvFiles = opts.EnvFiles,
                                                   .HTTPClient = opts.HTTPClient,
                                                   .Logger = opts.Logger,
                                                   .Port = *port,
                                                   .Context = opts.Context})) {
      return err;
    }
    opts.Logger.Info().Msg("DataConnectorLink updated successfully");
    return nullptr;
  }();

  opts.Logger.Info().Msg("Tearing down docker container...");
  // A teardown failure is only logged. The caller sees the result of the poll and update, not the
  // teardown error.
  if (Err err = qox::connector::TearDownDockerContainer(*opts.Stdout, def.Source.Val, *id, opts.TelemetryEvent,
                                                        opts.Logger)) {
    opts.Logger.Warn().Err(err).Msg("Error tearing down docker container");
  }
  return result;
}

}  // namespace qox::commands::connector
