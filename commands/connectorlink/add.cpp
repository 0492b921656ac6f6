/*
 * Builds and runs the connector-link add command. runAdd validates the link name, locks the
 * project by its subgraph config path, loads that config and picks the env file for the connector
 * URLs: the given file, which requires --configure-host, or the one the lookups choose. It then
 * calls AddConnectorLink under an undo log that reverts the changes if the run is interrupted and
 * commits them otherwise. Last come the success message and hints for the env vars and the link
 * update.
 */
#include "commands/connectorlink/add.h"

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/hints/hints.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/messages/messages.h"
#include "pkg/process/process.h"
#include "pkg/settings/settings.h"
#include "pkg/types/trelvo/trelvo.h"

namespace qox::commands::connectorlink {

using interror::E;

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec, std::function<Err(const AddOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<AddOptions>();
  cmd->Use = "add <connector-link-name>";
  cmd->Short = "Add a new DataConnectorLink to a Subgraph";
  cmd->Example = commands::GetExamples({
      {"Add a DataConnectorLink to the Subgraph \"app\"", "qox connector-link add mydb --subgraph ./app/subgraph.yaml"},
      {"Add a DataConnectorLink to the Subgraph \"app\" and configure its connector URL as the Connector's local "
       "Docker service URL",
       "qox connector-link add mydb --subgraph app/subgraph.yaml --configure-host http://" + settings::LocalDevHost() +
           ":<PORT>"},
  });
  // Exactly one word, the new link's name; RunE reads it as args[0] without a size check.
  cmd->Args = commands::ExactOneArg("connector-link-name");
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  cmd->Flags().StringVar(&opts->Host, "configure-host", "", "Read and Write URL of the Connector");
  cmd->Flags().StringVar(&opts->TargetEnvFile, "target-env-file", "", "Subgraph env file to write the connector URLs to");
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->Flags().StringVar(&opts->ConnectorToken, "configure-connector-token", "",
                         "Token used to authenticate requests to the Connector");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->LinkName = args[0];
    opts->ContextGiven = c.Flags().Changed("context");
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    // Explicit --target-env-file values are resolved against the execution context. The writer is
    // held in a field, so a runF caller can check runAdd without writing files.
    opts->ToFullyQualifiedPath = [&ec](const std::string& path) { return ec.ToFullyQualifiedPath(path); };
    opts->AddConnectorLink = linkwriter::AddConnectorLink;
    return runF ? runF(*opts) : runAdd(*opts);
  };
  return cmd;
}

Err runAdd(const AddOptions& opts) {
  // The name is rejected before any lock is taken or any file is read.
  if (Err err = commands::ValidateName(opts.LinkName)) return E(opts.Run.Op, err);
  // The project is this run's before its subgraph config is read: no other
  // run changes the config between this read and this run's write.
  if (opts.Lookups.GetSubgraphConfigPath) {
    if (auto path = opts.Lookups.GetSubgraphConfigPath(opts.Subgraph, opts.ContextName, opts.CI)) {
      if (Err err = fsutil::LockForChange(*path)) return E(opts.Run.Op, err);
    }
  }
  SubgraphConfigDoc config;
  if (Err err = ctxutils::TakeDoc(opts.Lookups.GetSubgraphConfig(opts.Subgraph, opts.ContextName, opts.CI), config,
                                  messages::ErrSubgraphConfigNotFound))
    return E(opts.Run.Op, messages::SubgraphConfigErr(err, opts.Subgraph));
  const std::string configPath = config.FilePath.value_or("");

  std::string targetEnvFile;
  if (!opts.TargetEnvFile.empty()) {
    // An explicit env file is only meaningful when there is a host URL to write into it, so
    // --target-env-file alone is rejected.
    if (opts.Host.empty()) return E(opts.Run.Op, messages::DependentFlagErr("target-env-file", "configure-host"));
    auto path = opts.ToFullyQualifiedPath(opts.TargetEnvFile);
    if (!path) return E(opts.Run.Op, path.error());
    targetEnvFile = *path;
  } else {
    // Without --target-env-file, the lookups choose the local env file relative to the subgraph
    // config. PreferConfigEnvFile below tells the writer that this file was not chosen by the
    // user.
    auto path = opts.Lookups.GetTargetEnvFile(ctxutils::LocalEnvFile, "", opts.ContextName, configPath, opts.CI);
    if (!path) return E(opts.Run.Op, path.error());
    targetEnvFile = *path;
  }

  const std::string subgraphName = config.Val.Definition.Val.Name.Val;
  linkwriter::AddConnectorLinkOpts add{
      .Name = opts.LinkName,
      .Logger = *opts.Run.Logger,
      .SubgraphConfig = config,
      .SubgraphName = subgraphName,
      .Host = opts.Host,
      .TargetEnvFile = targetEnvFile,
      .ConnectorPath = "",
      .ConnectorToken = opts.ConnectorToken,
      .PreferConfigEnvFile = opts.TargetEnvFile.empty(),
      .ArgumentPresets = {},
  };
  // One run at a time changes the project; an interrupt takes back the
  // link file, the env file and the subgraph config. A failure keeps what
  // was done before it, as the command always has.
  fsutil::UndoLog undo;
  // An empty config path falls back to ".", so the lock root search starts from the current
  // directory.
  if (Err err = undo.Lock(fsutil::LockRootFor(configPath.empty() ? "." : configPath, types::trelvo::kProjectFileName))) {
    return E(opts.Run.Op, err);
  }
  add.Undo = &undo;
  Err added = opts.AddConnectorLink(std::move(add));
  // On an interrupt, the recorded changes are reverted and the run returns the add error if there
  // was one, otherwise Canceled. A background context is used when the run has none.
  if (process::Interrupted()) {
    const runctx::Context background = runctx::Background();
    undo.UndoSaying(*opts.Run.Logger, opts.Run.Context ? *opts.Run.Context : background, "add");
    return E(opts.Run.Op, added ? added : runctx::Canceled);
  }
  // Without an interrupt, the log is committed before the error check, so a failed add keeps the
  // files it already wrote.
  undo.Commit();
  if (added) return E(opts.Run.Op, Errorf("Failed to add DataConnectorLink: %w", added));
  opts.Run.Logger->Info().Msg(
      Sprintf("DataConnectorLink %q added to Subgraph %q successfully", opts.LinkName, opts.Subgraph));

  // With no --configure-host the link has no URLs yet, so the hint names the two env vars derived
  // from the link and subgraph names, and the local dev host to use.
  if (opts.Host.empty()) {
    auto vars = metadata::ConnectorEnvVars(opts.LinkName, subgraphName);
    const std::string host = settings::LocalDevHost();
    hints::WriteHint(*opts.Run.ErrOut,
                     Sprintf("Add the env vars %q and %q with the connector URLs to the env file of Subgraph %q, e.g. "
                             "\".env.%s.local\". For localhost URLs, use %q as the hostname, e.g. http://%s:8081",
                             vars.ReadURL, vars.WriteURL, opts.Subgraph, subgraphName, host, host));
  }
  std::string hint = "Update DataConnectorLink schema: qox connector-link update " + opts.LinkName;
  // The context flag is added to the update hint only when the user typed --context.
  if (opts.ContextGiven) hint = hints::AddFlagsToHint(hint, {{"context", opts.ContextName}});
  hints::WriteHint(*opts.Run.ErrOut, hint);
  return nullptr;
}

}  // namespace qox::commands::connectorlink
