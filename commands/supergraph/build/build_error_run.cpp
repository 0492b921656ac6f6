/*
 * Builds a BuildErrorRun from the execution context. The logger and standard error go to the run
 * and to its crash scope, along with the binary's build version. The command and project name are
 * copied only when a telemetry event exists.
 */
#include "commands/supergraph/build/build_error_run.h"

#include "pkg/context/execution_context.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/version/version.h"

namespace qox::commands::supergraph::build {

qox::supergraph::BuildErrorRun BuildErrorRunOf(qox::context::ExecutionContext& ec) {
  qox::supergraph::BuildErrorRun run{.Logger = ec.Logger, .Stderr = &ec.IO.Stderr};
  run.Crash.logger = ec.Logger;
  run.Crash.err = &ec.IO.Stderr;
  run.Crash.buildVersion = qox::version::BuildVersion;
  // Without a telemetry event, command and projectName keep their defaults.
  if (ec.Run.TelemetryEvent) {
    run.Crash.command = ec.Run.TelemetryEvent->Command();
    run.Crash.projectName = ec.Run.TelemetryEvent->PayloadString("project_name");
  }
  return run;
}

}  // namespace qox::commands::supergraph::build
