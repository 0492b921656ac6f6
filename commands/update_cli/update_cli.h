// The `update-cli` command and the update notice that follows every
// successful command.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::version {
class Version;
}

namespace qox::commands::update_cli {

// What the command works with: its flag, then what it takes from the run.
struct UpdateCLIOptions {
  std::string Version;      // --version: the release to install (else the latest)
  bool NoticeOnly = false;  // only say that a newer release exists (the update notice)

  const qox::version::Version* Current = nullptr;  // the running tool's version
  std::string LastUpdateCheckFile;                 // when the releases were last looked at
  RunParts Run;
};

// The command; it calls runF with the options when given, else runUpdateCLI.
std::unique_ptr<cli::Command> NewCmdUpdateCLI(qox::context::ExecutionContext& ec,
                                              std::function<Err(const UpdateCLIOptions&)> runF = nullptr);

// Installs the release asked for, or the latest one when it is newer than
// the running tool; with NoticeOnly, only prints that a newer one exists.
Err runUpdateCLI(const UpdateCLIOptions& opts);

// The update notice of the run (runUpdateCLI with NoticeOnly).
Err RunUpdateNotice(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::update_cli
