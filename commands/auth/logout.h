// `auth logout`: removes the stored token and user id.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::auth {

// What the command works with, filled when it runs.
struct LogoutOptions {
  RunParts Run;
  std::function<Err()> Logout;  // removes "pat" and "user_id" from "config.yaml"
};

// The command; it calls runF with the options when given, else runLogout.
std::unique_ptr<cli::Command> NewCmdLogout(qox::context::ExecutionContext& ec,
                                           std::function<Err(const LogoutOptions&)> runF = nullptr);

// Logs out; a missing "config.yaml" is no failure.
Err runLogout(const LogoutOptions& opts);

}  // namespace qox::commands::auth
