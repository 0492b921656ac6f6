/*
 * Implements the `supergraph build delete` command. NewCmdDelete builds a command whose handler
 * fills a shared DeleteOptions from the one argument and the bound run parts, then calls runDelete
 * unless a replacement runF was given. runDelete resolves the project first, then asks for
 * confirmation, and only after that calls the API through runDeleteBuild under a spinner. A
 * declined confirmation ends the run without an error; other failures come back wrapped with the
 * run's op.
 */
#include "commands/supergraph/build/delete.h"

#include "commands/common/flags.h"
#include "commands/project/common/common.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/messages/messages.h"

namespace qox::commands::supergraph::build {

namespace {

using interror::E;

// The version is added to the run's payload before the request, so it is recorded even when the
// call fails.
Err runDeleteBuild(const RunParts& run, const std::string& version, const std::string& project) {
  constexpr const char* op = "commands.build.delete.run";
  run.AddPayload("build_version", version);
  auto [resp, err] = gql::DeleteBuild(*run.Context, *run.Client, version, project);
  if (err) return E(op, Errorf("Failed to delete SupergraphBuild: %w", messages::SanitizeApiErr(err, project)));
  // ok is false when the response holds no delete result, which is reported apart from a transport
  // error.
  auto [out, ok] = resp.GetQoxDeleteBuild().Unwrap();
  if (!ok) return E(op, "Invalid delete SupergraphBuild response.");
  // The control plane's own text of a failure is not shown.
  if (out.GetMessage() != "success") return E(op, "Delete SupergraphBuild failed.");
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdDelete(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DeleteOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // The options live in a shared_ptr captured by the handler, so they outlive NewCmdDelete and are
  // refilled on each run.
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Use = "delete <supergraph-build-version>";
  cmd->Short = "Delete a SupergraphBuild from a Project";
  cmd->Example = commands::GetExamples({
      {"Delete a SupergraphBuild from a Project \"pet-lion-2649\"",
       "qox supergraph build delete <supergraph-build-version> --project pet-lion-2649"},
  });
  cmd->Args = commands::ExactOneArg("supergraph-build-version");
  AddLookupFlags(*cmd, opts->Lookup);
  // ec is captured by reference, so the ExecutionContext must outlive the returned command.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Version = args[0];
    BindRun(ec, c, opts->Run, opts->Lookup);
    // Confirm reads NoPrompt from the context at call time, not when the command is built.
    opts->Confirm = [&ec](const std::string& version) {
      return cmdprompter::ConfirmDeleteResource(ec.Settings.NoPrompt, "SupergraphBuild", version);
    };
    return runF ? runF(*opts) : runDelete(*opts);
  };
  return cmd;
}

Err runDelete(const DeleteOptions& opts) {
  const RunParts& run = opts.Run;
  auto project = ResolveProject(opts.Lookup, run.Op);
  if (!project) return project.error();
  // A cancellation is logged at info level and the run succeeds; any other confirmation error is
  // returned as it is, without the op.
  if (Err err = opts.Confirm(opts.Version)) {
    if (!project::IsCancelled(err)) return err;
    run.Logger->Info().Msg(err.Message());
    return {};
  }
  // The spinner is stopped before the success message so the two do not mix on the terminal.
  SpinnerScope spin(run);
  if (Err err = runDeleteBuild(run, opts.Version, *project)) return E(run.Op, err);
  spin.Stop();
  run.Logger->Info().Msgf("SupergraphBuild %q deleted successfully", opts.Version);
  return {};
}

}  // namespace qox::commands::supergraph::build
