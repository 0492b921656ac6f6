/*
 * Builds the connector plugin command and runs it. runPlugin checks the words after "--", loads
 * the connector config, locks the project, resolves the env values and asks the connector tooling
 * for the plugin's process. It then runs that process with stdout and stderr going into one buffer
 * that writes to the terminal and also keeps a copy for telemetry. When the process fails, that
 * copy and the command line are attached to the run's telemetry event.
 */
#include "commands/connector/plugin.h"

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/connector/tooling.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/termwriter/terminal_writer.h"

namespace qox::commands::connector {

using interror::E;

std::unique_ptr<cli::Command> NewCmdPlugin(qox::context::ExecutionContext& ec,
                                           std::function<Err(const PluginOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<PluginOptions>();
  cmd->Use = "plugin";
  cmd->Short = "Run a subcommand from a Connector plugin";
  commands::AddConnectorFlag(*cmd, &opts->Connector);
  (void)cmd->MarkFlagRequired("connector");
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // A login check runs before RunE is called.
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Args = args;
    // Kept so that runPlugin can tell which positional words came before "--"; ArgsLenAtDash stays
    // at -1 when there was no "--".
    opts->ArgsLenAtDash = c.ArgsLenAtDash();
    opts->Run = MakeRunParts(ec, c);
    opts->Base = [&ec] {
      qox::connector::PluginCmdOpts o;
      FillToolingContext(ec, o);
      return o;
    };
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runPlugin(*opts);
  };
  return cmd;
}

Err runPlugin(const PluginOptions& opts) {
  // Checked before any config is loaded, so malformed arguments fail without touching the project.
  if (Err err = checkArgsAfterDash(opts.Args, opts.ArgsLenAtDash, kPluginArgsSentence)) return E(opts.Run.Op, err);
  types::SrcInfo<types::connector::Connector> doc;
  if (Err err = ctxutils::TakeDoc(opts.Lookups.GetConnectorConfig(opts.Connector), doc)) {
    return E(opts.Run.Op, Errorf("Failed to get Connector config: %w", err));
  }
  const std::string path = doc.FilePath.value_or("");
  // The plugin may rewrite the connector's files: the project is this run's
  // from before the plugin is prepared until the run ends (another run
  // changing it fails this one at once), as for the connector's update.
  if (Err err = fsutil::LockForChange(path)) return E(opts.Run.Op, err);
  // Each --env string is parsed before the lock is released. A parse failure still returns through
  // the lock taken above.
  auto envVars = env::ParseEnvVars(opts.EnvVars);
  if (!envVars) return E(opts.Run.Op, envVars.error());
  auto envFiles = opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, path);
  if (!envFiles) return E(opts.Run.Op, Errorf("Unable to parse env files: %w", envFiles.error()));

  qox::connector::PluginCmdOpts po = opts.Base();
  // Only the definition is handed over; the file path travels separately in ConnectorConfigPath.
  po.ConnectorConfig = doc.Val.Definition.Val;
  po.Args = opts.Args;
  po.ConnectorConfigPath = path;
  po.EnvVars = *envVars;
  po.EnvFiles = *envFiles;
  auto cmd = qox::connector::GetPluginCmd(po);
  if (!cmd) return E(opts.Run.Op, Errorf("Unable to create command: %w", cmd.error()));

  termwriter::TerminalWriterAndTelemetryBuffer out(*opts.Run.Out);
  // Both streams share one writer, so the telemetry copy holds stdout and stderr in the order they
  // were written.
  cmd->Stdout = exec::Output::ToStream(out.Stream());
  cmd->Stderr = exec::Output::ToStream(out.Stream());
  if (Err err = cmd->Run()) {
    // The run's event can be null, in which case the failure carries no telemetry payload.
    if (opts.Run.Event) {
      opts.Run.Event->AddPayload("error-context", out.GetTelemetryLog());
      opts.Run.Event->AddPayload("plugin-command", cmd->String());
    }
    return E(opts.Run.Op, Errorf("Failed to run command: %w", err));
  }
  return nullptr;
}

}  // namespace qox::commands::connector
