// The `update-cli` command and the update notice that follows every
// successful command.
#pragma once

#include <memory>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

struct updateOptions {
  qox::context::ExecutionContext& EC;
  std::string Version;  // --version

  // noticeOnly: only say that a newer release exists (the update notice).
  Err run(bool noticeOnly) const;
};

std::unique_ptr<cli::Command> NewUpdateCLICmd(qox::context::ExecutionContext& ec);

}  // namespace qox::commands
