// `internal show-user`: the id of the logged-in user.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/output/format.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::internal {

// What the command works with, filled when it runs.
struct ShowUserOptions {
  std::string UserID;     // the stored user id; empty when none
  RunParts Run;
};

// The command; it calls runF with the options when given, else runShowUser.
std::unique_ptr<cli::Command> NewCmdShowUser(qox::context::ExecutionContext& ec,
                                             std::function<Err(const ShowUserOptions&)> runF = nullptr);

// "Not logged in" without a user id; otherwise the user_id row as a table,
// or as JSON or YAML for exactly "json" or "yaml".
Err runShowUser(const ShowUserOptions& opts);

}  // namespace qox::commands::internal
