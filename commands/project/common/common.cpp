#include "commands/project/common/common.h"

#include <nlohmann/json.hpp>

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/gql/client.h"
#include "pkg/spinner/spinner.h"
#include "pkg/table/tables.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/urls/urls.h"

namespace qox::commands::project {

RunParts MakeRunParts(qox::context::ExecutionContext& ec, const cli::Command& cmd) {
  RunParts p;
  p.Op = commands::GenOpName(cmd, "RunE");
  p.OutFormat = ec.Settings.OutPutFormat;
  p.ConsoleHost = ec.Settings.GlobalConfig ? ec.Settings.GlobalConfig->ConsoleHost.value_or("") : "";
  p.Out = &ec.IO.Stdout;
  p.ErrOut = &ec.IO.Stderr;
  p.Logger = &ec.Logger;
  p.Context = &ec.Context;
  p.Client = ec.Clients.ZyvClient.get();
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

bool IsCancelled(const Err& err) { return err && err.Message().find("Operation cancelled") != std::string::npos; }

Err PrintSelfHostedEngineURL(const RunParts& run, const std::string& url, const std::string& project) {
  return table::SimpleTable(
      {
          {"graphql_url", url + "/graphql"},
          {"console_url", urls::GetConsoleURL(run.ConsoleHost, project)},
          {"project_name", project},
      },
      *run.Out, run.OutFormat);
}

}  // namespace qox::commands::project
