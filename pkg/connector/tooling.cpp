/*
 * Runs a connector's tooling: introspection through the metadata's update command, a command for
 * the connector's binary or Docker CLI plugin, and any command the user gives, run with the
 * connector's environment. Introspect and GetPluginCmd share a path: ReadMetadata reads the
 * package metadata from the config file's directory through the plugin manager, then ReadVars
 * builds the tooling variables and the connector variables. Both lists are passed to the command
 * as environment options. Metadata is read first, so a metadata failure or a missing command
 * returns before any variables are resolved. RunSetEnv builds its environment separately and runs
 * even when that environment cannot be built.
 */
#include "pkg/connector/tooling.h"

#include "pkg/connector/env.h"
#include "pkg/connector/package_definition.h"
#include "pkg/env/env.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/printf/printf.h"
#include "pkg/termwriter/terminal_writer.h"
#include "pkg/types/connector/pkgdef/pkgdef.h"

namespace qox::connector {

namespace {

// The directory part of a config file path ("." when it has none).
std::string DirOf(const std::string& path) { return configdoc::GetAbsContextDirPathFromConnectorConfig(path, "."); }

// What both tooling runs start with: the package metadata (its binary plugin
// installed), the tooling variables and the connector variables.
struct Tooling {
  // Filled by ReadMetadata; when a step fails the caller returns, so the later fields are never
  // used.
  pkgdef::ConnectorMetadataDefinition Metadata;
  // The six plugin variables from getPluginsEnvVars.
  std::vector<std::string> ToolingVars;
  // The connector's configured environment, given after the tooling variables.
  std::vector<std::string> ConnectorVars;
};

// Holds only references, so it must not outlive the opts it was built from; both callers keep it
// on their stack for the whole call.
struct ToolingInputs {
  const ToolingContext& Run;
  const std::string& ConfigPath;
  const types::connector::ConnectorDefinitionV2& Def;
  const env::EnvMap& EnvVars;
  const std::vector<std::string>& EnvFiles;
};

// Without a plugin manager this fails before touching the filesystem. The metadata is moved out
// even when err is set, but callers return on any error.
Err ReadMetadata(const ToolingInputs& in, Tooling& out) {
  if (!in.Run.PluginsConfig) return NewError("the plugin manager is not set up");
  auto [metadata, err] = PreparePreReqsAndReadConnectorMetadata(DirOf(in.ConfigPath), in.Def.Name.Val,
                                                                in.Def.Source.Val, *in.Run.PluginsConfig, in.Run.Logger);
  out.Metadata = std::move(metadata);
  return err;
}

// The context directory comes from the config path and the definition's Context, and plugins
// receive it as an environment variable. When the connector variables fail, ConnectorVars stays
// empty and the error is returned.
Err ReadVars(const ToolingInputs& in, Tooling& out) {
  const std::string contextDir = configdoc::GetAbsContextDirPathFromConnectorConfig(in.ConfigPath, in.Def.Context.Val);
  out.ToolingVars = getPluginsEnvVars(in.Run.Globals, in.Run.TelemetryConfig, in.Run.LogLevel, contextDir);
  auto vars = GetConnectorConfigEnvironmentVariable(in.ConfigPath, in.EnvVars, in.EnvFiles, in.Run.Logger, in.Def);
  if (!vars) return vars.error();
  out.ConnectorVars = std::move(*vars);
  return nullptr;
}

// Null when there is no CLI plugin or it has only a Docker definition.
const pkgdef::BinaryCliPluginDefinition* BinaryPlugin(const pkgdef::ConnectorMetadataDefinition& md) {
  return md.CliPlugin && md.CliPlugin->BinaryCliPluginDefinition ? &*md.CliPlugin->BinaryCliPluginDefinition
                                                                 : nullptr;
}

}  // namespace

// Telemetry is reported as disabled only when it is explicitly set to false; an unset value gives
// "false". A missing instance ID falls back to a default-constructed UUID, and a missing PAT to an
// empty value.
std::vector<std::string> getPluginsEnvVars(const ToolingGlobals& gc, const telemetry::Config& tc,
                                           const std::string& logLevel, const std::string& contextDir) {
  const bool disabled = gc.EnableTelemetry.has_value() && !*gc.EnableTelemetry;
  return {
      Sprintf("TRELVO_PLUGIN_DISABLE_TELEMETRY=%s", disabled ? "true" : "false"),
      Sprintf("TRELVO_PLUGIN_INSTANCE_ID=%s", gc.InstanceID ? gc.InstanceID->String() : uuid::UUID().String()),
      Sprintf("TRELVO_PLUGIN_EXECUTION_ID=%s", tc.ExecutionID.String()),
      Sprintf("TRELVO_PLUGIN_LOG_LEVEL=%s", logLevel),
      Sprintf("%s=%s", pkgdef::kConnectorContextPathEnv, contextDir),
      Sprintf("TRELVO_PLUGIN_QOX_PAT=%s", gc.PAT.value_or("")),
  };
}

// Returns the line unchanged; the plugin name is not used.
std::string formatCommandForWindows(const std::string& pluginName, const std::string& line) {
  (void)pluginName;
  return line;
}

Err Introspect(const IntrospectOpts& opts) {
  const std::string path = opts.ConnectorConfig.FilePath.value_or("");
  // The connector's own command rewrites its files: the project is this
  // run's from before it starts until the run ends (another run changing it
  // fails this one at once).
  if (Err err = fsutil::LockForChange(path)) return err;
  const auto& def = opts.ConnectorConfig.Val.Definition.Val;
  ToolingInputs in{opts, path, def, opts.EnvVars, opts.EnvFiles};
  Tooling t;
  if (Err err = ReadMetadata(in, t)) return Errorf("Failed to prepare connector metadata : %w", err);
  // A missing update command is reported before the variables are read.
  if (!t.Metadata.Commands.Update) return ErrNoDatasourceToIntrospect;
  if (Err err = ReadVars(in, t)) return err;

  // Copied so that rewriting the line does not change the stored metadata.
  pkgdef::Command update = *t.Metadata.Commands.Update;
  std::vector<exec::Option> options;
  const auto* plugin = BinaryPlugin(t.Metadata);
  if (plugin) {
    if (update.Line) update.Line = formatCommandForWindows(plugin->Name, *update.Line);
    // Binary plugins get their install directory on the command's PATH; non-plugin commands run
    // without it.
    options.push_back(exec::WithPluginDirInPath(opts.GlobalConfigDir, plugin->Name, plugin->Version));
  }
  options.push_back(exec::WithEnvVars(t.ToolingVars));
  options.push_back(exec::WithEnvVars(t.ConnectorVars));
  options.push_back(exec::WithLogEvent(opts.Logger.Debug()));
  auto cmd = update.RunnableCmd(opts.Context, options);
  if (!cmd) {
    return plugin ? Errorf("error preparing plugin: %w", cmd.error())
                  : Errorf("error preparing introspect command: %w", cmd.error());
  }

  // Stderr goes both to the terminal and into a buffer that is attached to telemetry as
  // error-context on failure. Stdout goes straight to its stream.
  termwriter::TerminalWriterAndTelemetryBuffer errOut(*opts.Stderr);
  cmd->Stdout = exec::Output::ToStream(*opts.Stdout);
  cmd->Stderr = exec::Output::ToStream(errOut.Stream());
  if (Err err = cmd->Run()) {
    if (opts.TelemetryEvent) opts.TelemetryEvent->AddPayload("error-context", errOut.GetTelemetryLog());
    return Errorf("introspect failed with error: %w", err);
  }
  opts.Logger.Info().Msg("Connector data source introspected successfully");
  return nullptr;
}

// Unlike Introspect, this takes no project lock and only builds the command for the caller to run.
Result<exec::Cmd> GetPluginCmd(const PluginCmdOpts& opts) {
  const auto& def = opts.ConnectorConfig;
  ToolingInputs in{opts, opts.ConnectorConfigPath, def, opts.EnvVars, opts.EnvFiles};
  Tooling t;
  if (Err err = ReadMetadata(in, t)) return Fail(Errorf("prepare connector metadata : %w", err));
  const auto& cli = t.Metadata.CliPlugin;
  // Fails unless the metadata defines a binary or a Docker plugin.
  if (!cli || (!cli->BinaryCliPluginDefinition && !cli->DockerCliPluginDefinition)) {
    return Fail(NewError("connector does not define a plugin"));
  }
  if (Err err = ReadVars(in, t)) return Fail(Errorf("get connector env vars: %w", err));

  Result<exec::Cmd> cmd;
  // A binary plugin wins when both are defined. Its executable is "trelvo-" plus the name, so
  // kfv-postgres runs trelvo-kfv-postgres.
  if (const auto* plugin = BinaryPlugin(t.Metadata)) {
    cmd = exec::Command(opts.Context, Sprintf("trelvo-%s", plugin->Name), opts.Args,
                        {exec::WithPluginDirInPath(opts.GlobalConfigDir, plugin->Name, plugin->Version),
                         exec::WithEnvVars(t.ToolingVars), exec::WithEnvVars(t.ConnectorVars),
                         exec::WithLogEvent(opts.Logger.Debug())});
  } else {
    // The Docker path runs the plugin image with the user's arguments and the same environment,
    // but no plugin directory.
    pkgdef::DockerizedCommand run;
    run.Type = pkgdef::DockerizedCommandType;
    run.DockerImage = cli->DockerCliPluginDefinition->DockerImage;
    run.CommandArgs = types::List<std::string>::Of(opts.Args);
    cmd = pkgdef::DockerRunCmd(opts.Context, run,
                               {exec::WithEnvVars(t.ToolingVars), exec::WithEnvVars(t.ConnectorVars),
                                exec::WithLogEvent(opts.Logger.Debug())});
  }
  if (!cmd) return Fail(Errorf("make command: %w", cmd.error()));
  return cmd;
}

Err RunSetEnv(const SetEnvOpts& opts) {
  auto envVars = env::ParseEnvVars(opts.EnvVars);
  if (!envVars) return Errorf("Unable to parse env vars: %w", envVars.error());
  auto envFiles = env::ParseEnvFiles(opts.EnvFiles, opts.WorkingDir);
  if (!envFiles) return envFiles.error();

  const auto& def = opts.ConnectorConfig.Val.Definition.Val;
  // The env file is used only when the field is present and holds a value.
  const std::string* envFile = def.EnvFile && def.EnvFile->Val ? def.EnvFile->Val.get() : nullptr;
  env::EffectiveEnvVarsOptions eo;
  if (envFile) eo.EnvFile = *envFile;
  eo.ConfigPath = opts.ConnectorConfig.FilePath.value_or("");
  eo.EnvFiles = *envFiles;
  eo.EnvVars = *envVars;
  eo.Mapping = def.EnvMapping && def.EnvMapping->Val ? def.EnvMapping->Val.get() : nullptr;
  eo.Logger = opts.Logger;
  // Missing variables are tolerated. Any other failure only logs a warning, and the command runs
  // with no connector variables.
  eo.IgnoreMissing = true;
  std::vector<std::string> entries;
  if (auto vars = env::ConstructEffectiveEnvVars(eo)) {
    entries = transformEnvVars(*vars);
  } else {
    opts.Logger.Warn().Err(vars.error()).Msg("Running the command without the Connector's env vars");
  }

  std::vector<exec::Option> options = {exec::WithEnvVars(entries), exec::WithLogEvent(opts.Logger.Debug())};
  // Several words run as they were typed, one argument each; a single word
  // is a shell line of its own ("npm ci && npm start").
  Result<exec::Cmd> cmd =
      opts.Args.size() <= 1
          ? exec::ShellCommand(opts.Context, opts.Args.empty() ? "" : opts.Args[0], options)
          : exec::Command(opts.Context, opts.Args[0], std::vector<std::string>(opts.Args.begin() + 1, opts.Args.end()),
                          options);
  if (!cmd) return cmd.error();
  // Stdout and stderr share one buffer. On failure both the captured output and the command text
  // are attached to telemetry.
  termwriter::TerminalWriterAndTelemetryBuffer out(*opts.Stdout);
  cmd->Stdout = exec::Output::ToStream(out.Stream());
  cmd->Stderr = exec::Output::ToStream(out.Stream());
  if (Err err = cmd->Run()) {
    if (opts.TelemetryEvent) {
      opts.TelemetryEvent->AddPayload("error-context", out.GetTelemetryLog());
      opts.TelemetryEvent->AddPayload("plugin-command", cmd->String());
    }
    return Errorf("Failed to run command: %w", err);
  }
  return nullptr;
}

}  // namespace qox::connector
