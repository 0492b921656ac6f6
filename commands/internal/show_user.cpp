/*
 * Builds `internal show-user`, whose RunE reads the stored user id from the global config and the
 * run's output parts, then calls runShowUser or an injected runF.
 */
#include "commands/internal/show_user.h"

#include "pkg/context/execution_context.h"
#include "pkg/table/tables.h"

namespace qox::commands::internal {

std::unique_ptr<cli::Command> NewCmdShowUser(qox::context::ExecutionContext& ec,
                                             std::function<Err(const ShowUserOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<ShowUserOptions>();
  cmd->Use = "show-user";
  cmd->Short = "Get details of the logged in user";
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    // Empty when there is no global config or it holds no user id.
    opts->UserID = ec.Settings.GlobalConfig && ec.Settings.GlobalConfig->UserID ? ec.Settings.GlobalConfig->UserID->String() : "";
    opts->Run = MakeRunParts(ec, c);
    // A given runF replaces runShowUser, so tests can inspect the filled options.
    return runF ? runF(*opts) : runShowUser(*opts);
  };
  return cmd;
}

Err runShowUser(const ShowUserOptions& opts) {
  if (opts.UserID.empty()) return NewError("Not logged in");
  // A single user_id row, printed in the run's output format.
  return table::SimpleTable({{"user_id", opts.UserID}}, *opts.Run.Out, opts.Run.OutFormat);
}

}  // namespace qox::commands::internal
