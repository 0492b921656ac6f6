/*
 * Builds the command that records a self-hosted engine's address for a project, and runs it. RunE
 * fills the shared options through BindEngineURLRun, then hands them to a test's runF when one is
 * given, or else to runSetSelfHostedEngineURL. That function passes SetSelfHostedEngineURL a
 * callback that sends the mutation for whichever project it resolves.
 */
#include "commands/project/set_engine_url.h"

#include "commands/common/flags.h"
#include "commands/project/common/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/gql/generated/generated.h"

namespace qox::commands::project {

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // Flags write into *opts, and the RunE lambda keeps it alive after this function returns.
  auto opts = std::make_shared<SetSelfHostedEngineURLOptions>();
  cmd->Use = Sprintf("set-self-hosted-engine-url <%s>", "url");
  cmd->Short = "Set the engine's URL for a project in a self hosted data plane.";
  cmd->Example = commands::GetExamples({
      {"Set project URL to \"http://engine.internal:3000\" for project \"pet-lion-2649\"",
       "qox project set-self-hosted-engine-url http://engine.internal:3000 --project pet-lion-2649"},
  });
  cmd->Args = commands::ExactOneArg("url");
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    BindEngineURLRun(ec, c, args, *opts);
    return runF ? runF(*opts) : runSetSelfHostedEngineURL(*opts);
  };
  return cmd;
}

Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts) {
  return SetSelfHostedEngineURL(opts, /*debugLookup=*/true, [&](const std::string& project) {
    // Only the mutation's error is handed back; the response is not used.
    auto [resp, err] = gql::SetProjectUrlForSelfHosted(*opts.Run.Context, *opts.Run.Client, project, opts.URL);
    return err;
  });
}

}  // namespace qox::commands::project
