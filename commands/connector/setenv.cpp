/*
 * Builds the connector setenv command and runs it. runSetEnv reads the working directory, loads
 * the connector config, finds the env files next to it, and hands all of these with the words
 * after "--" to the connector tooling's RunSetEnv, which runs the command. The parts that come
 * from the execution context are deferred through Getwd and Base, so a replacement runF can supply
 * its own.
 */
#include "commands/connector/setenv.h"

#include "commands/common/flags.h"
#include "pkg/connector/tooling.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands::connector {

using interror::E;

std::unique_ptr<cli::Command> NewCmdSetEnv(qox::context::ExecutionContext& ec,
                                           std::function<Err(const SetEnvOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<SetEnvOptions>();
  cmd->Use = "setenv --connector <path-to-connector-config-file> -- <command>";
  cmd->Short = "Run specified command with environment variables set";
  cmd->Example = commands::GetExamples({{"Set environment variables for the Connector data source",
                                      "qox connector setenv --connector ./foo/my_db.connector.local.yaml -- npm run start"}});
  commands::AddConnectorFlag(*cmd, &opts->Connector);
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // Validates the words after "--" before RunE, so a bad call fails before the config is loaded.
  cmd->PreRunE = [](cli::Command& c, const cli::Args& args) -> Err {
    if (Err err = checkArgsAfterDash(args, c.ArgsLenAtDash(), kSetEnvArgsSentence)) {
      return E(commands::GenOpName(c, "PreRunE"), err);
    }
    return nullptr;
  };
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Args = args;
    opts->ArgsLenAtDash = c.ArgsLenAtDash();
    opts->Run = MakeRunParts(ec, c);
    // Deferred through a closure, so runSetEnv reads the working directory at run time and a
    // caller of runF can supply another.
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    opts->Base = [&ec] {
      qox::connector::SetEnvOpts o;
      o.Context = ec.Context;
      o.Stdout = &ec.IO.Stdout;
      o.Logger = ec.Logger;
      o.TelemetryEvent = ec.Run.TelemetryEvent.get();
      return o;
    };
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runSetEnv(*opts);
  };
  return cmd;
}

Err runSetEnv(const SetEnvOptions& opts) {
  SpinnerScope spin(opts.Run);
  // Read first, so a failed lookup of the working directory stops the run before any config is
  // read.
  auto wd = opts.Getwd();
  if (!wd) return E(opts.Run.Op, wd.error());
  types::SrcInfo<types::connector::Connector> doc;
  if (Err err = ctxutils::TakeDoc(opts.Lookups.GetConnectorConfig(opts.Connector), doc)) {
    return E(opts.Run.Op, Errorf("Failed to get Connector config: %w", err));
  }
  auto envFiles =
      opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, doc.FilePath.value_or(""));
  if (!envFiles) return E(opts.Run.Op, Errorf("Unable to parse env files: %w", envFiles.error()));

  qox::connector::SetEnvOpts so = opts.Base();
  // The --env strings are passed as given, without the ParseEnvVars step the plugin and introspect
  // runs apply; RunSetEnv receives them as raw strings.
  so.EnvVars = opts.EnvVars;
  so.EnvFiles = *envFiles;
  // Moved after its FilePath was read above, since the document is not used again in this
  // function.
  so.ConnectorConfig = std::move(doc);
  so.Args = opts.Args;
  so.WorkingDir = *wd;
  if (Err err = qox::connector::RunSetEnv(so)) return E(opts.Run.Op, err);
  return nullptr;
}

}  // namespace qox::commands::connector
