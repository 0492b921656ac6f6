#include "commands/context/common.h"
#include "commands/context/context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> SetCurrentContext(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "set-current-context <name>";
  cmd->GroupID = "contexts";
  cmd->Short = "Set the current context";
  cmd->Example = utils::GetExamples({{"Set current context to 'default'", "qox context set-current-context default"}});
  cmd->Args = utils::ExactOneArg("name");
  cmd->RunE = [&ec](cli::Command& c, const cli::Args& args) -> Err {
    std::string op = utils::GenOpName(c, "RunE");
    const std::string& name = args[0];
    auto store = FindAndLoadStore(ec, op, /*forUpdate=*/true);
    if (!store) return store.error();
    // The name need not be a defined context.
    if (Err err = store->SetCurrentContext(name)) return E(op, Errorf("Unable to set current context: %w", err));
    if (Err err = store->Write()) return E(op, Errorf("Failed to write context: %w", err));
    ec.Logger.Info().Msgf("Current context set to %q.", name);
    return {};
  };
  return cmd;
}

}  // namespace qox::commands::context
