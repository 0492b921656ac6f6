/*
 * Builds `qox console`, which opens a browser on either the local dev console or a project's
 * console. --local or --url selects the local console, with the engine URL passed as a query
 * value. Otherwise the project comes from --project or the context, and --build-version picks one
 * SupergraphBuild. The host comes from the global config when set, else the built-in default.
 * Mutually exclusive flags keep --project and --build-version apart from --local and --url.
 */
#include "commands/console.h"

#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/settings/settings.h"
#include "pkg/utils/browser.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/urls.h"

namespace qox::commands {

namespace {

struct consoleOptions {
  std::string Project;
  std::string BuildVersion;
  bool Local = false;
  std::string URL;
};

// The global config may be absent, or present without a console host.
std::string consoleHost(const qox::context::ExecutionContext& ec) {
  if (ec.GlobalConfig && ec.GlobalConfig->ConsoleHost) return *ec.GlobalConfig->ConsoleHost;
  return settings::kConsoleHost;
}

Err runConsole(qox::context::ExecutionContext& ec, const consoleOptions& o) {
  const std::string host = consoleHost(ec);
  // --url alone is enough to pick the local console, even without --local.
  if (o.Local || !o.URL.empty()) {
    // The engine address travels as one query value, escaped.
    return utils::OpenBrowser(utils::GetConsoleLocalDevURL(host, o.URL.empty() ? "" : utils::QueryEscape(o.URL)),
                              ec.Stderr, ec.Context);
  }
  std::string project = o.Project;
  if (project.empty()) {
    // The context is consulted only when --project was not given.
    auto name = ctxutils::GetProjectNameFromFlagOrContextYAML(ec, "", "", "", false);
    if (!name) {
      std::string msg =
          Sprintf("Project name not found in the context. Use \"--%s\" flag to specify a Project name", "project");
      // --local is suggested only without --build-version, since the two flags are mutually
      // exclusive.
      if (o.BuildVersion.empty()) msg += Sprintf(" OR \"--%s\" flag to open the local dev console", "local");
      return NewError(msg);
    }
    project = *name;
  }
  // A build version switches to the build-specific URL of the same project.
  std::string url = o.BuildVersion.empty() ? utils::GetConsoleURL(host, project)
                                           : utils::GetConsoleURLBuild(host, project, o.BuildVersion);
  return utils::OpenBrowser(url, ec.Stderr, ec.Context);
}

}  // namespace

std::unique_ptr<cli::Command> NewConsoleCmd(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<consoleOptions>();
  cmd->Use = "console";
  cmd->GroupID = "utils";
  cmd->Short = "Open the QOX console";
  cmd->SilenceUsage = true;
  cmd->Example = utils::GetExamples({
      {"Open the console for the QOX project set in the context", "qox console"},
      {"Open the local dev console", "qox console --local"},
      {"Open the local dev console with a specific engine url", "qox console --url http://localhost:8080"},
      {"Open the console for a specific QOX project", "qox console --project my-project-123"},
      {"Open the console for a specific SupergraphBuild",
       "qox console --project my-project-123 --build-version build-version-123"},
  });
  utils::AddProjectFlag(*cmd, &opts->Project);
  utils::AddBuildVersionFlag(*cmd, &opts->BuildVersion);
  cmd->Flags().BoolVar(&opts->Local, "local", false, "Open the local dev console");
  cmd->Flags().StringVar(&opts->URL, "url", "", "Local engine url");
  // Four pairs keep --project and --build-version apart from both --local and --url.
  cmd->MarkFlagsMutuallyExclusive({"project", "local"});
  cmd->MarkFlagsMutuallyExclusive({"build-version", "local"});
  cmd->MarkFlagsMutuallyExclusive({"project", "url"});
  cmd->MarkFlagsMutuallyExclusive({"build-version", "url"});
  // opts is shared with the flag bindings, so the run reads the values parsed from the command
  // line.
  cmd->RunE = [&ec, opts](cli::Command&, const cli::Args&) -> Err { return runConsole(ec, *opts); };
  return cmd;
}

}  // namespace qox::commands
