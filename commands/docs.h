// The hidden `docs` command: writes the command reference.
#pragma once

#include <memory>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

// rootCopy is the tree as it stood before docs and the completion command
// were added; the pages are made from it.
std::unique_ptr<cli::Command> NewDocsCmd(qox::context::ExecutionContext& ec, std::unique_ptr<cli::Command> rootCopy);

}  // namespace qox::commands
