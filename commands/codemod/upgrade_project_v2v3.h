// `codemod upgrade-project-config-v2-to-v3`: the six interactive steps that
// bring a v2 project to the current layout, then the project file's version.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/output/format.h"
#include "pkg/cmdprompter/cmdprompter.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}
namespace qox::codemod::connector_add_service_token {
struct LinkChoice;
}

namespace qox::commands::codemod {

struct UpgradeProjectV2V3Options {
  std::string Dir;  // --dir: a directory in the project

  bool NoPrompt = false;
  RunParts Run;
  std::function<Result<std::string>()> Getwd;
  cmdprompter::Terminal Term;  // where the questions are asked
};

std::unique_ptr<cli::Command> NewCmdUpgradeProjectV2V3(
    qox::context::ExecutionContext& ec, std::function<Err(const UpgradeProjectV2V3Options&)> runF = nullptr);

Err runUpgradeProjectV2V3(const UpgradeProjectV2V3Options& opts);

// What the steps use of the run.
struct StepEnv {
  std::ostream* Out = nullptr;
  const log::Logger* Logger = nullptr;
  std::function<Result<std::string>()> Getwd;
  cmdprompter::Terminal Term;
};

// Connector config path -> the DataConnectorLink chosen for it: filled by
// the token step, read by the mapping step.
using LinkMap = std::map<std::string, qox::codemod::connector_add_service_token::LinkChoice>;

// Step 4: a service token for each local connector and its link.
Err transformConnectorAuthConfig(const StepEnv& env, const std::vector<std::string>& supergraphs, LinkMap& links);
// Step 5: an env file for every subgraph and connector config, splitting a
// config that needs several.
Err splitConfigFiles(const StepEnv& env, const std::vector<std::string>& supergraphs, const std::string& projectRoot);
// Step 6: the `connectors` entries of the subgraph configs.
Err addConnectorMappings(const StepEnv& env, const std::vector<std::string>& supergraphs, const LinkMap& links);

}  // namespace qox::commands::codemod
