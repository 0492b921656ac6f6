/*
 * Builds the `context get-current-context` command, which takes no arguments. When invoked it
 * fills shared options from the run and loads the project's context store without asking to update
 * it. It then prints the current context's name and values through displayContext, the same
 * printer get-context uses for a named context.
 */
#include "commands/context/get_current_context.h"

#include "commands/common/flags.h"
#include "commands/context/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> NewCmdGetCurrentContext(qox::context::ExecutionContext& ec,
                                                      std::function<Err(const GetCurrentContextOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetCurrentContextOptions>();
  cmd->Use = "get-current-context";
  cmd->GroupID = "contexts";
  cmd->Short = "Get name and contents of current context";
  cmd->Example = commands::GetExamples({{"Get name and contents of current context", "qox context get-current-context"}});
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runGetCurrentContext(*opts);
  };
  return cmd;
}

Err runGetCurrentContext(const GetCurrentContextOptions& opts) {
  const std::string& op = opts.Run.Op;
  auto store = FindAndLoadStore(opts.Getwd, op);
  if (!store) return store.error();
  auto current = store->GetCurrentContext();
  // A store with no resolvable current context is reported as an error tagged with the operation
  // name, not as empty output.
  if (!current) return E(op, Errorf("Unable to get current context: %w", current.error()));
  return displayContext(*opts.Run.Out, opts.Run.OutFormat, *store, current->Values, current->Name);
}

}  // namespace qox::commands::context
