/*
 * Builds the console command and runs it. The factory registers the flags and forbids mixing the
 * project flags with the local ones. At run time it fills ConsoleOptions with the console host,
 * the run's streams and context, and the project lookups, then hands them to runF or runConsole.
 * runConsole picks one address and opens it in the browser: the local dev page when --local or
 * --url is given, otherwise the project page, or one build of it when --build-version is set. The
 * project comes from the flag, or else from the project context.
 */
#include "commands/console/console.h"

#include "commands/common/flags.h"
#include "pkg/browser/browser.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/settings/settings.h"
#include "pkg/urls/urls.h"

namespace qox::commands::console {

namespace {

// The host from the global configuration when one is loaded and sets a console host; otherwise the
// built-in default.
std::string consoleHost(const qox::context::ExecutionContext& ec) {
  if (ec.Settings.GlobalConfig && ec.Settings.GlobalConfig->ConsoleHost) return *ec.Settings.GlobalConfig->ConsoleHost;
  return settings::kConsoleHost;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdConsole(qox::context::ExecutionContext& ec,
                                            std::function<Err(const ConsoleOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // Shared so the flag bindings and the RunE lambda write and read the same options after the
  // factory has returned.
  auto opts = std::make_shared<ConsoleOptions>();
  cmd->Use = "console";
  cmd->GroupID = "utils";
  cmd->Short = "Open the QOX console";
  cmd->SilenceUsage = true;
  cmd->Example = commands::GetExamples({
      {"Open the console for the QOX project set in the context", "qox console"},
      {"Open the local dev console", "qox console --local"},
      {"Open the local dev console with a specific engine url", "qox console --url http://localhost:8080"},
      {"Open the console for a specific QOX project", "qox console --project my-project-123"},
      {"Open the console for a specific SupergraphBuild",
       "qox console --project my-project-123 --build-version build-version-123"},
  });
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddBuildVersionFlag(*cmd, &opts->BuildVersion);
  cmd->Flags().BoolVar(&opts->Local, "local", false, "Open the local dev console");
  cmd->Flags().StringVar(&opts->URL, "url", "", "Local engine url");
  // Four pairs: neither --project nor --build-version may be combined with --local or --url, so
  // runConsole never sees both kinds at once; --local and --url may be given together.
  cmd->MarkFlagsMutuallyExclusive({"project", "local"});
  cmd->MarkFlagsMutuallyExclusive({"build-version", "local"});
  cmd->MarkFlagsMutuallyExclusive({"project", "url"});
  cmd->MarkFlagsMutuallyExclusive({"build-version", "url"});
  // ec is captured by reference, so the execution context must outlive the command. Host, run
  // parts and lookups are filled here, after the flags are parsed, not when the command is built.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->ConsoleHost = consoleHost(ec);
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runConsole(*opts);
  };
  return cmd;
}

Err runConsole(const ConsoleOptions& opts) {
  const std::string& host = opts.ConsoleHost;
  // Either --local or a non-empty --url selects the local page; with no URL an empty engine value
  // is passed, and --local alone opens host/local, as the tests show.
  if (opts.Local || !opts.URL.empty()) {
    // The engine address travels as one query value, escaped.
    return browser::OpenBrowser(urls::GetConsoleLocalDevURL(host, opts.URL.empty() ? "" : urls::QueryEscape(opts.URL)),
                              *opts.Run.ErrOut, *opts.Run.Context);
  }
  std::string project = opts.Project;
  if (project.empty()) {
    // Asks the project context for a project name with no override values; an empty result means
    // none is set, which is an error here.
    auto name = opts.Lookups.GetProjectName("", "", "", false);
    if (!name) {
      std::string msg =
          Sprintf("Project name not found in the context. Use \"--%s\" flag to specify a Project name", "project");
      // The --local hint is added only without --build-version, because --build-version cannot be
      // combined with --local.
      if (opts.BuildVersion.empty()) msg += Sprintf(" OR \"--%s\" flag to open the local dev console", "local");
      return NewError(msg);
    }
    project = *name;
  }
  std::string url = opts.BuildVersion.empty() ? urls::GetConsoleURL(host, project)
                                              : urls::GetConsoleURLBuild(host, project, opts.BuildVersion);
  return browser::OpenBrowser(url, *opts.Run.ErrOut, *opts.Run.Context);
}

}  // namespace qox::commands::console
