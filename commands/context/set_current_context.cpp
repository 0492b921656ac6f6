#include "commands/context/set_current_context.h"

#include "commands/context/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> NewCmdSetCurrentContext(qox::context::ExecutionContext& ec,
                                                      std::function<Err(const SetCurrentContextOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<SetCurrentContextOptions>();
  cmd->Use = "set-current-context <name>";
  cmd->GroupID = "contexts";
  cmd->Short = "Set the current context";
  cmd->Example = utils::GetExamples({{"Set current context to 'default'", "qox context set-current-context default"}});
  cmd->Args = utils::ExactOneArg("name");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Op = utils::GenOpName(c, "RunE");
    opts->Logger = &ec.Logger;
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runSetCurrentContext(*opts);
  };
  return cmd;
}

Err runSetCurrentContext(const SetCurrentContextOptions& opts) {
  const std::string& op = opts.Op;
  const std::string& name = opts.Name;
  auto store = FindAndLoadStore(opts.Getwd, op, /*forUpdate=*/true);
  if (!store) return store.error();
  // The name need not be a defined context.
  if (Err err = store->SetCurrentContext(name)) return E(op, Errorf("Unable to set current context: %w", err));
  if (Err err = store->Write()) return E(op, Errorf("Failed to write context: %w", err));
  opts.Logger->Info().Msgf("Current context set to %q.", name);
  return {};
}

}  // namespace qox::commands::context
