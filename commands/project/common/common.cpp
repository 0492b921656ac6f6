/*
 * Implements the helpers the project commands share. IsCancelled tells a declined confirmation
 * from a failure by a substring test. PrintSelfHostedEngineURL prints a three-row record.
 * BindEngineURLRun fills EngineURLOptions from a run's arguments. SetSelfHostedEngineURL resolves
 * the project, hands it to the caller's record callback and prints the result.
 */
#include "commands/project/common/common.h"

#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/error/error.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"
#include "pkg/urls/urls.h"

namespace qox::commands::project {

// A null err is never a cancellation; any message that contains the phrase counts, wherever the
// phrase sits.
bool IsCancelled(const Err& err) { return err && err.Message().find("Operation cancelled") != std::string::npos; }

Err PrintSelfHostedEngineURL(const RunParts& run, const std::string& url, const std::string& project) {
  // graphql_url is the typed URL with "/graphql" appended as is, so a URL that ends in a slash
  // yields a double slash.
  return table::SimpleTable(
      {
          {"graphql_url", url + "/graphql"},
          {"console_url", urls::GetConsoleURL(run.ConsoleHost, project)},
          {"project_name", project},
      },
      *run.Out, run.OutFormat);
}

void BindEngineURLRun(qox::context::ExecutionContext& ec, cli::Command& cmd, const cli::Args& args,
                      EngineURLOptions& opts) {
  // args[0] is read without a check, so the command's argument rule must guarantee one argument.
  opts.URL = args[0];
  opts.Run = MakeRunParts(ec, cmd);
  opts.Lookups = ctxutils::MakeLookups(ec);
}

Err SetSelfHostedEngineURL(const EngineURLOptions& opts, bool debugLookup,
                           const std::function<Err(const std::string& project)>& record) {
  const RunParts& run = opts.Run;
  SpinnerScope spin(run);
  auto project = opts.Lookups.GetProjectName(opts.Project, "", opts.ContextName, opts.CI);
  if (!project) {
    if (debugLookup) run.Logger->Debug().Msg(project.error().Message());
    return interror::E(run.Op, messages::ProjectNameMissingErr());
  }
  // The payload is added once a project name is found and before the control-plane call, so it is
  // present even when record fails.
  run.AddPayload("project_name", *project);
  if (Err err = record(*project)) return interror::E(run.Op, messages::SanitizeApiErr(err, *project));
  spin.Stop();
  return PrintSelfHostedEngineURL(run, opts.URL, *project);
}

}  // namespace qox::commands::project
