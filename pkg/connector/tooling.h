// A connector package's own tooling: its update command (which refreshes the
// connector's configuration from its data source), its command-line plugin
// (an executable from the plugin index or a Docker image), and a user's
// command run with the connector's variables set. Each child gets the
// TRELVO_PLUGIN_ tooling variables and the connector's mapped variables (the
// latter win); an installed plugin's store directory goes first on PATH.
//
//   if (Err err = connector::Introspect(opts); err && !Is(err, connector::ErrNoDatasourceToIntrospect)) ...
//   auto cmd = connector::GetPluginCmd(pluginOpts);   // the caller wires streams and runs it
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/configdoc/connector.h"
#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/exec/exec.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/runctx/runctx.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/uuid/uuid.h"

namespace qox::plugins {
struct Config;
}
namespace qox::httpclient {
class HttpClient;
}

namespace qox::connector {

// What the tooling variables take from the user's global configuration.
struct ToolingGlobals {
  std::optional<bool> EnableTelemetry;   // only false turns the plugins' telemetry off
  std::optional<uuid::UUID> InstanceID;  // the installation id; none gives the nil id
  std::optional<std::string> PAT;        // the stored access token
};

// What every run of a connector's tooling takes from the run.
struct ToolingContext {
  runctx::Context Context;
  log::Logger Logger;
  ToolingGlobals Globals;
  telemetry::Config TelemetryConfig;  // holds the run's execution id
  std::string LogLevel;               // --log-level as typed
  std::string GlobalConfigDir;        // base of the plugin store
  const plugins::Config* PluginsConfig = nullptr;
};

// What a local run of a connector's tooling (and of the connector itself)
// works with.
struct IntrospectOpts : ToolingContext {
  configdoc::ConnectorDoc ConnectorConfig;  // its FilePath absolute
  env::EnvMap EnvVars;                      // --env
  std::vector<std::string> EnvFiles;        // --env-file, else the context's local env file
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  std::shared_ptr<const httpclient::HttpClient> HTTPClient;  // without credentials
  telemetry::CliEvent* TelemetryEvent = nullptr;
};

struct PluginCmdOpts : ToolingContext {
  types::connector::ConnectorDefinitionV2 ConnectorConfig;
  std::vector<std::string> Args;  // the words after "--"
  std::string ConnectorConfigPath;
  env::EnvMap EnvVars;
  std::vector<std::string> EnvFiles;
};

struct SetEnvOpts {
  std::vector<std::string> EnvVars;  // raw "key=val" texts
  std::vector<std::string> EnvFiles;
  configdoc::ConnectorDoc ConnectorConfig;
  std::vector<std::string> Args;  // the command words
  runctx::Context Context;
  std::string WorkingDir;
  std::ostream* Stdout = nullptr;
  log::Logger Logger;
  telemetry::CliEvent* TelemetryEvent = nullptr;
};

// The tooling variables, in this order: TRELVO_PLUGIN_DISABLE_TELEMETRY,
// _INSTANCE_ID, _EXECUTION_ID, _LOG_LEVEL, _CONNECTOR_CONTEXT_PATH and
// _QOX_PAT (empty without a stored token).
std::vector<std::string> getPluginsEnvVars(const ToolingGlobals& gc, const telemetry::Config& tc,
                                           const std::string& logLevel, const std::string& contextDir);

// Runs the package's update command (installing its binary plugin first when
// it names one). ErrNoDatasourceToIntrospect when it has none. A failure of
// the command puts its standard error into the usage event's "error-context".
// Errors: "Failed to prepare connector metadata : %w", "error preparing
// plugin: %w", "error preparing introspect command: %w", "introspect failed
// with error: %w".
Err Introspect(const IntrospectOpts& opts);

// The package's command-line plugin with the words after "--": a binary
// plugin as `trelvo-<name> ARGS...` found on a PATH with its store first, a
// Docker plugin as `docker run --rm ... IMAGE ARGS...` (values only in
// docker's environment). Errors: "prepare connector metadata : %w",
// "connector does not define a plugin", "get connector env vars: %w", "make
// command: %w".
Result<exec::Cmd> GetPluginCmd(const PluginCmdOpts& opts);

// Runs the command words with the connector's mapped variables set: several
// words as an argument vector (each word one argument), a single word as a
// shell line. An env file that cannot be read is warned about and the command
// runs without the connector's variables. Errors: "Unable to parse env vars:
// %w", "Failed to run command: %w" (with "error-context" and
// "plugin-command", the command line as exec::Cmd::String shows it, in the
// usage event).
Err RunSetEnv(const SetEnvOpts& opts);

// The line unchanged: plugins need no file suffix here.
std::string formatCommandForWindows(const std::string& pluginName, const std::string& line);

}  // namespace qox::connector
