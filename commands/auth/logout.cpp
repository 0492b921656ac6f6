/*
 * Builds the logout command. Its run fills the options from the execution context at call time,
 * then hands them to runF when one is given, else to runLogout.
 */
#include "commands/auth/logout.h"

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"

namespace qox::commands::auth {

std::unique_ptr<cli::Command> NewCmdLogout(qox::context::ExecutionContext& ec,
                                           std::function<Err(const LogoutOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<LogoutOptions>();
  cmd->Use = "logout";
  cmd->Short = "Logout from QOX";
  cmd->Example = commands::GetExamples({{"Logout from QOX CLI", "qox auth logout"}});
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Logout = [&ec] { return ec.Logout(); };
    return runF ? runF(*opts) : runLogout(*opts);
  };
  return cmd;
}

Err runLogout(const LogoutOptions& opts) {
  // On failure, the cause is wrapped as "Logout failed: <cause>" under the run's op, and no
  // success message is logged.
  if (Err e = opts.Logout()) return interror::E(opts.Run.Op, Errorf("Logout failed: %w", e));
  opts.Run.Logger->Info().Msg("Successfully logged out...");
  return {};
}

}  // namespace qox::commands::auth
