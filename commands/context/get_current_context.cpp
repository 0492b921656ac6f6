#include "commands/context/common.h"
#include "commands/context/context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> GetCurrentContext(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "get-current-context";
  cmd->GroupID = "contexts";
  cmd->Short = "Get name and contents of current context";
  cmd->Example =
      utils::GetExamples({{"Get name and contents of current context", "qox context get-current-context"}});
  cmd->RunE = [&ec](cli::Command& c, const cli::Args&) -> Err {
    std::string op = utils::GenOpName(c, "RunE");
    auto store = FindAndLoadStore(ec, op);
    if (!store) return store.error();
    auto current = store->GetCurrentContext();
    if (!current) return E(op, Errorf("Unable to get current context: %w", current.error()));
    return displayContext(ec, *store, current->Values, current->Name);
  };
  return cmd;
}

}  // namespace qox::commands::context
