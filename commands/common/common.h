// Pieces shared by the command groups.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands {

// A command group: use line, short text, help group and aliases.
std::unique_ptr<cli::Command> NewGroup(std::string use, std::string shortText, std::string groupID,
                                       std::vector<std::string> aliases = {});

// The persistent pre-run hook of the groups that need the control plane: it
// fails with "Not logged in. Run `qox auth login` to log in to Trelvo QOX"
// when no token (or only blanks) is stored.
cli::HookFn LoginCheck(qox::context::ExecutionContext& ec);

}  // namespace qox::commands
