/*
 * Builds and runs the command that deletes a subgraph from a project after a confirmation. RunE
 * fills in the subgraph name, run parts, lookups and a Confirm callback that asks through the
 * command prompter under the global no-prompt setting, then calls runDelete or a test's runF.
 * runDelete resolves the project, asks for confirmation, sends the mutation and accepts only a
 * reply message of "success".
 */
#include "commands/project/subgraph/delete.h"

#include "commands/common/flags.h"
#include "commands/project/common/common.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/messages/messages.h"

namespace qox::commands::project::subgraph {

std::unique_ptr<cli::Command> NewCmdDelete(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DeleteOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Use = "delete <subgraph-name>";
  cmd->Short = "Delete a Subgraph from a Project";
  cmd->Example = commands::GetExamples({
      {"Delete a Subgraph 'app' from a Project", "qox project subgraph delete app --project pet-lion-2649"},
  });
  cmd->Args = commands::ExactOneArg("subgraph-name");
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Subgraph = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    // ec is captured by reference, so NoPrompt is read when Confirm runs, not when the command is
    // built.
    opts->Confirm = [&ec](const std::string& subgraph, const std::string& project) {
      return cmdprompter::ConfirmDeleteResourceOnProject(ec.Settings.NoPrompt, "Subgraph", subgraph, project);
    };
    return runF ? runF(*opts) : runDelete(*opts);
  };
  return cmd;
}

Err runDelete(const DeleteOptions& opts) {
  const RunParts& run = opts.Run;
  auto project = opts.Lookups.GetProjectName(opts.Project, "", opts.ContextName, opts.CI);
  if (!project) return interror::E(run.Op, messages::ProjectNameMissingErr());
  // The confirmation comes before the spinner and the request; a cancellation is logged at info
  // level and ends without error, and any other error is returned unwrapped.
  if (Err err = opts.Confirm(opts.Subgraph, *project)) {
    if (!IsCancelled(err)) return err;
    run.Logger->Info().Msg(err.Message());
    return {};
  }
  SpinnerScope spin(run);
  auto [resp, err] = gql::DeleteSubgraph(*run.Context, *run.Client, *project, opts.Subgraph);
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, *project));
  spin.Stop();
  // A reply without an error still fails unless its message is exactly "success".
  if (resp.GetQoxDeleteSubgraph().GetMessage() != "success") {
    return interror::E(run.Op, Errorf("Failed to delete Subgraph %q", opts.Subgraph));
  }
  run.Logger->Info().Msgf("Subgraph %q deleted from Project %q successfully", opts.Subgraph, *project);
  return {};
}

}  // namespace qox::commands::project::subgraph
