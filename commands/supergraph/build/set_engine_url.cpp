/*
 * Builds the `supergraph build set-self-hosted-engine-url` command and its default run. The flags
 * fill one shared options object. RunE first binds the run state through
 * project::BindEngineURLRun, then calls runF when one is given, else runSetSelfHostedEngineURL.
 * That run leaves project lookup and output to project::SetSelfHostedEngineURL and supplies only
 * the call that records the URL for the build.
 */
#include "commands/supergraph/build/set_engine_url.h"

#include "commands/common/flags.h"
#include "commands/project/common/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/gql/generated/generated.h"

namespace qox::commands::supergraph::build {

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // Shared so the flag bindings and the RunE closure use one object that outlives this function.
  auto opts = std::make_shared<SetSelfHostedEngineURLOptions>();
  cmd->Use = Sprintf("set-self-hosted-engine-url <%s> --%s <build-version>", "url", "build-version");
  cmd->Short = "Set the engine's URL for a build for a project in a self hosted data plane.";
  cmd->Example = commands::GetExamples({
      {"Set build URL to \"http://engine.internal:3000\" for project \"pet-lion-2649\"",
       "qox supergraph build set-self-hosted-engine-url http://engine.internal:3000 --build-version "
       "<build-version> --project pet-lion-2649"},
  });
  cmd->Args = commands::ExactOneArg("url");
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddBuildVersionFlag(*cmd, &opts->BuildVersion);
  (void)cmd->MarkFlagRequired("build-version");
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // ec is captured by reference, so the execution context must outlive the command.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    project::BindEngineURLRun(ec, c, args, *opts);
    return runF ? runF(*opts) : runSetSelfHostedEngineURL(*opts);
  };
  return cmd;
}

Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts) {
  // The callback receives the project name the shared code resolved and sends opts.URL exactly as
  // typed.
  return project::SetSelfHostedEngineURL(opts, /*debugLookup=*/false, [&](const std::string& project) {
    // The control plane judges the address; nothing here opens it.
    auto [resp, err] =
        gql::SetBuildUrlForSelfHosted(*opts.Run.Context, *opts.Run.Client, opts.URL, opts.BuildVersion, project, false);
    // The response is discarded; only the error decides the outcome.
    return err;
  });
}

}  // namespace qox::commands::supergraph::build
