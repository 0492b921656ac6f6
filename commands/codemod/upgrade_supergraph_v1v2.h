// `codemod upgrade-supergraph-config-v1-to-v2`: turns every v1 supergraph
// config at a project's root into a v2 one, writing a subgraph config for each
// of its subgraphs and one for its supergraph-wide settings ("globals").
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

namespace qox::commands::codemod {

struct UpgradeSupergraphV1V2Options {
  std::string Dir;        // --dir: the project root
  bool NoPrompt = false;  // --no-prompt

  RunParts Run;
  std::function<Result<std::string>()> Getwd;
};

std::unique_ptr<cli::Command> NewCmdUpgradeSupergraphV1V2(
    qox::context::ExecutionContext& ec, std::function<Err(const UpgradeSupergraphV1V2Options&)> runF = nullptr);

Err runUpgradeSupergraphV1V2(const UpgradeSupergraphV1V2Options& opts);

}  // namespace qox::commands::codemod
