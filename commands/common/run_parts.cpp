/*
 * Builds a RunParts from an execution context. It holds pointers into the context, and closures
 * that look up the context's spinner and telemetry event each time they are called. The command
 * overload also adds the op name.
 */
#include "commands/common/run_parts.h"

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/gql/client.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands {

RunParts MakeRunParts(qox::context::ExecutionContext& ec, const cli::Command& cmd) {
  RunParts p = MakeRunParts(ec);
  p.Op = commands::GenOpName(cmd, "RunE");
  return p;
}

RunParts MakeRunParts(qox::context::ExecutionContext& ec) {
  RunParts p;
  p.OutFormat = ec.Settings.OutPutFormat;
  p.ConsoleHost = ec.Settings.GlobalConfig ? ec.Settings.GlobalConfig->ConsoleHost.value_or("") : "";
  p.Out = &ec.IO.Stdout;
  p.ErrOut = &ec.IO.Stderr;
  p.Logger = &ec.Logger;
  p.Context = &ec.Context;
  p.Client = ec.Clients.ZyvClient.get();
  p.Event = ec.Run.TelemetryEvent.get();
  // Captured by reference, so the record must not outlive ec, and a spinner set up after this call
  // is still the one started.
  p.StartSpinner = [&ec] {
    if (ec.Spinner) ec.Spinner->Start();
  };
  p.StopSpinner = [&ec] {
    if (ec.Spinner) ec.Spinner->Stop();
  };
  p.AddPayload = [&ec](const std::string& key, const std::string& value) {
    if (ec.Run.TelemetryEvent) ec.Run.TelemetryEvent->AddPayload(key, value);
  };
  return p;
}

}  // namespace qox::commands
