// `auth print-pat` (alias `pp`): prints the stored token.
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

namespace qox::commands::auth {

// What the command works with, filled when it runs.
struct PrintPatOptions {
  std::string PAT;        // the stored token
  RunParts Run;
};

// The command; it calls runF with the options when given, else printPat. Its
// pre-run check fails with "Not logged in. Run `qox auth login` to log in to
// Trelvo QOX" when no token is stored.
std::unique_ptr<cli::Command> NewCmdPrintPat(qox::context::ExecutionContext& ec,
                                             std::function<Err(const PrintPatOptions&)> runF = nullptr);

// "json" (any letter case): {"pat": token} indented by one blank; anything
// else: the token alone. Each ends with a line break.
Err printPat(const PrintPatOptions& opts);

}  // namespace qox::commands::auth
