/*
 * NewGroup makes a parent command that carries only naming and grouping and has no run function of
 * its own. LoginCheck builds a hook that checks the login state each time it runs, not when it is
 * built.
 */
#include "commands/common/common.h"

#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewGroup(std::string use, std::string shortText, std::string groupID,
                                       std::vector<std::string> aliases) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortText);
  cmd->GroupID = std::move(groupID);
  cmd->Aliases = std::move(aliases);
  return cmd;
}

cli::HookFn LoginCheck(qox::context::ExecutionContext& ec) {
  // The hook holds ec by reference, so the context must outlive every command that uses the hook.
  return [&ec](cli::Command& cmd, const cli::Args&) -> Err {
    if (!ec.IsLoggedIn()) {
      // The op name takes the form "command: <command path>.PersistentPreRunE", built from the
      // command the hook runs on.
      return interror::E(utils::GenOpName(cmd, "PersistentPreRunE"),
                         "Not logged in. Run `qox auth login` to log in to Trelvo QOX");
    }
    return {};
  };
}

}  // namespace qox::commands
