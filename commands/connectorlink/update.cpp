#include "commands/connectorlink/update.h"

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/spinner/spinner.h"
#include "pkg/supergraph/connector_link.h"
#include "pkg/telemetry/telemetry.h"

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
  commands::AddContextAndCIFlags(*cmd, &opts->Context, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->LinkName = args[0];
    opts->Op = commands::GenOpName(c, "RunE");
    opts->Stdout = &ec.IO.Stdout;
    opts->Logger = &ec.Logger;
    opts->RunContext = &ec.Context;
    opts->Event = ec.Run.TelemetryEvent.get();
    opts->Spinner = ec.Spinner;
    opts->HTTPClient = ec.Clients.NoAuthHTTPClient;
    opts->GetSubgraphConfig = [&ec](const std::string& flag, const std::string& context, bool ci,
                                    SubgraphConfigDoc& out) -> Err {
      auto [doc, err] = ctxutils::GetSubgraphConfig(ec, flag, context, ci);
      if (err || !doc) return err ? err : messages::ErrSubgraphConfigNotFound;
      out = std::move(*doc);
      return nullptr;
    };
    opts->GetEnvFiles = [&ec](const std::vector<std::string>& flags, const std::string& context, bool ci,
                              const std::string& configPath) {
      return ctxutils::GetEnvFiles(ec, flags, ctxutils::LocalEnvFile, context, ci, configPath);
    };
    opts->GetProjectDir = [&ec](const std::string& configPath) { return ctxutils::GetProjectDir(ec, configPath); };
    opts->UpdateConnectorLink = supergraph::UpdateConnectorLink;
    return runF ? runF(*opts) : runUpdate(*opts);
  };
  return cmd;
}

namespace {

// Starts the spinner and stops it on every way out.
class Spin {
 public:
  explicit Spin(spinner::Spinner* s) : s_(s) { Start(); }
  ~Spin() { Stop(); }
  Spin(const Spin&) = delete;
  Spin& operator=(const Spin&) = delete;
  void Start() {
    if (s_) s_->Start();
  }
  void Stop() {
    if (s_) s_->Stop();
  }

 private:
  spinner::Spinner* s_;
};

}  // namespace

Err runUpdate(const UpdateOptions& opts) {
  Spin spin(opts.Spinner.get());
  SubgraphConfigDoc config;
  if (Err err = opts.GetSubgraphConfig(opts.Subgraph, opts.Context, opts.CI, config))
    return E(opts.Op, messages::SubgraphConfigErr(err, opts.Subgraph));
  const std::string configPath = config.FilePath.value_or("");
  auto vars = env::ParseEnvVars(opts.EnvVars);
  if (!vars) return E(opts.Op, vars.error());
  auto files = opts.GetEnvFiles(opts.EnvFiles, opts.Context, opts.CI, configPath);
  if (!files) return E(opts.Op, Errorf("Unable to parse env files: %w", files.error()));

  supergraph::UpdateConnectorLinkOpts update{
      .Name = opts.LinkName,
      .SubgraphConfig = config,
      .EnvVars = std::move(*vars),
      .EnvFiles = std::move(*files),
      .HTTPClient = opts.HTTPClient,
      .Logger = *opts.Logger,
      .Port = "",
      .Context = opts.RunContext ? *opts.RunContext : runctx::Background(),
  };
  if (Err err = opts.UpdateConnectorLink(update)) return E(opts.Op, err);
  opts.Logger->Info().Msg(Sprintf("DataConnectorLink %q updated successfully", opts.LinkName));
  if (!opts.AddAllResources) return nullptr;

  opts.Logger->Info().Msg("Adding all Models and Commands based on the updated DataConnectorLink schema...");
  spin.Stop();
  auto projectDir = opts.GetProjectDir(configPath);
  if (!projectDir) return E(opts.Op, projectDir.error());
  pemrith::Call call{.Context = opts.RunContext ? *opts.RunContext : runctx::Background(),
                     .Event = opts.Event,
                     .Out = opts.Stdout,
                     .Logger = opts.Logger,
                     .ProjectDir = *projectDir};
  Err err = pemrith::TrackAllEntities(call, {.SubgraphConfigPath = configPath, .LinkName = opts.LinkName});
  spin.Start();
  if (err) opts.Logger->Warn().Err(err).Msg("Could not add Models and Commands");
  else opts.Logger->Info().Msg("Models and Commands added to the local metadata successfully");
  return nullptr;
}

}  // namespace qox::commands::connectorlink
