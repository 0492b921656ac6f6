// The `version` command: prints the tool's version.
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
namespace qox::version {
class Version;
}

namespace qox::commands::version {

// What the command works with, filled when it runs.
struct VersionOptions {
  const qox::version::Version* Version = nullptr;  // the tool's version
  RunParts Run;
};

// The command; it calls runF with the options when given, else runVersion.
std::unique_ptr<cli::Command> NewCmdVersion(qox::context::ExecutionContext& ec,
                                            std::function<Err(const VersionOptions&)> runF = nullptr);

// Prints the version in the output format (see qox::version::PrintVersion).
Err runVersion(const VersionOptions& opts);

}  // namespace qox::commands::version
