// `codemod upgrade-context-v2-to-v3`: brings a project's context file to
// version "v3" and adds the "docker-start" script for the compose file the
// user picks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::projectdir {
class ProjectContext;
}

namespace qox::commands::codemod {

struct UpgradeContextV2V3Options {
  std::string Dir;  // --dir: a directory in the project

  RunParts Run;
  std::function<Result<std::string>()> Getwd;
};

std::unique_ptr<cli::Command> NewCmdUpgradeContextV2V3(
    qox::context::ExecutionContext& ec, std::function<Err(const UpgradeContextV2V3Options&)> runF = nullptr);

Err runUpgradeContextV2V3(const UpgradeContextV2V3Options& opts);

// The compose file to start, relative to the project root: one found at the
// root, one typed in, or none ("Skip").
Result<std::optional<std::string>> getDockerComposeFilePath(const std::string& projectRoot);

// Sets the version to "v3", adds (or replaces) the "docker-start" script for
// composeFile and writes the context file back.
Err upgradeToV3(projectdir::ProjectContext& store, const std::string& composeFile);

}  // namespace qox::commands::codemod
