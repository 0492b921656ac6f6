#include "commands/supergraph/build/set_engine_url.h"

#include "commands/common/flags.h"
#include "commands/project/common/common.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/messages/messages.h"

namespace qox::commands::supergraph::build {

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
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
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->URL = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runSetSelfHostedEngineURL(*opts);
  };
  return cmd;
}

Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts) {
  const RunParts& run = opts.Run;
  SpinnerScope spin(run);
  auto project = opts.Lookups.GetProjectName(opts.Project, "", opts.ContextName, opts.CI);
  if (!project) return interror::E(run.Op, messages::ProjectNameMissingErr());
  run.AddPayload("project_name", *project);
  // The control plane judges the address; nothing here opens it.
  auto [resp, err] =
      gql::SetBuildUrlForSelfHosted(*run.Context, *run.Client, opts.URL, opts.BuildVersion, *project, false);
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, *project));
  spin.Stop();
  return project::PrintSelfHostedEngineURL(run, opts.URL, *project);
}

}  // namespace qox::commands::supergraph::build
