/*
 * Builds and runs `project delete <project-name>`. RunE takes the one required name and the run's
 * parts. It installs a Confirm callback that asks through the prompter and honours the no-prompt
 * setting. runDelete records the name, asks for confirmation and then sends one DeleteProject
 * request under a spinner. A declined confirmation is logged at info level and returns success.
 */
#include "commands/project/delete.h"

#include "commands/common/flags.h"
#include "commands/project/common/common.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/messages/messages.h"

namespace qox::commands::project {

std::unique_ptr<cli::Command> NewCmdDelete(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DeleteOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Use = "delete <project-name>";
  cmd->Short = "Delete a Project on Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Delete a Project \"pet-lion-2649\" on Trelvo QOX", "qox project delete pet-lion-2649"},
  });
  cmd->Args = commands::ExactOneArg("project-name");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Run = MakeRunParts(ec, c);
    // The callback reads ec.Settings.NoPrompt when it is called, not when the command is built; ec
    // must outlive the run.
    opts->Confirm = [&ec](const std::string& project) {
      return cmdprompter::ConfirmDeleteResource(ec.Settings.NoPrompt, "Project", project);
    };
    return runF ? runF(*opts) : runDelete(*opts);
  };
  return cmd;
}

Err runDelete(const DeleteOptions& opts) {
  const RunParts& run = opts.Run;
  run.AddPayload("project_name", opts.Name);
  // Confirmation comes before the spinner starts, so the prompt is not drawn under it.
  if (Err err = opts.Confirm(opts.Name)) {
    // Any other confirmation error is returned as is, without the run's op wrapped around it.
    if (!IsCancelled(err)) return err;
    run.Logger->Info().Msg(err.Message());
    return {};
  }
  SpinnerScope spin(run);
  auto [resp, err] = gql::DeleteProject(*run.Context, *run.Client, opts.Name);
  // The API error is sanitized with the project name and then wrapped twice: first with "Failed to
  // delete Project", then under the run's op.
  if (err) return interror::E(run.Op, Errorf("Failed to delete Project: %w", messages::SanitizeApiErr(err, opts.Name)));
  spin.Stop();
  run.Logger->Info().Msgf("Project %q deleted successfully", opts.Name);
  return {};
}

}  // namespace qox::commands::project
