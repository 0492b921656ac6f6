/*
 * Helpers shared by the connector commands. One refuses words given before "--"; the other copies
 * the run's context, logger, settings and plugin config into a ToolingContext.
 */
#include "commands/connector/common.h"

#include "pkg/connector/tooling.h"
#include "pkg/context/execution_context.h"
#include "pkg/printf/printf.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands::connector {

Err checkArgsAfterDash(const cli::Args& args, int argsLenAtDash, std::string_view sentence) {
  // With args a, b, c and the dash at 2, the message lists a and b. A negative count lists no
  // words and only adds the sentence.
  if (argsLenAtDash == 0) return nullptr;
  std::string msg = "Unknown args";
  for (int i = 0; i < argsLenAtDash && i < static_cast<int>(args.size()); ++i) {
    if (i > 0) msg += ",";
    msg += " " + Quote(args[static_cast<size_t>(i)]);
  }
  msg += sentence;
  return NewError(msg);
}

void FillToolingContext(qox::context::ExecutionContext& ec, qox::connector::ToolingContext& o) {
  o.Context = ec.Context;
  o.Logger = ec.Logger;
  if (const auto& gc = ec.Settings.GlobalConfig) {
    o.Globals = {.EnableTelemetry = gc->EnableTelemetry, .InstanceID = gc->UUID, .PAT = gc->PAT};
  }
  o.TelemetryConfig = ec.Run.TelemetryEvent->GetConfig();
  o.LogLevel = ec.Settings.LogLevel;
  o.GlobalConfigDir = ec.Paths.GlobalConfigDir;
  // Null when there is no plugin config; otherwise it points at the config held through ec.
  o.PluginsConfig = ec.Clients.PluginsConfig ? &*ec.Clients.PluginsConfig : nullptr;
}

}  // namespace qox::commands::connector
