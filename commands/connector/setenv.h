// `connector setenv --connector FILE -- COMMAND...`: runs a command with the
// connector's mapped environment variables set.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "commands/connector/common.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::connector {
struct SetEnvOpts;
}

namespace qox::commands::connector {

struct SetEnvOptions {
  std::vector<std::string> Args;      // the command words after "--"
  int ArgsLenAtDash = -1;             // positional words before "--"; -1 without "--"
  std::string Connector;              // --connector
  std::vector<std::string> EnvVars;   // --env
  std::vector<std::string> EnvFiles;  // --env-file
  std::string ContextName;            // --context
  bool CI = false;                    // --ci

  RunParts Run;
  std::function<Result<std::string>()> Getwd;
  // The run's parts of the command (all but the connector, env and words).
  std::function<qox::connector::SetEnvOpts()> Base;
  ctxutils::Lookups Lookups;  // the connector config, the env files
};

std::unique_ptr<cli::Command> NewCmdSetEnv(qox::context::ExecutionContext& ec,
                                           std::function<Err(const SetEnvOptions&)> runF = nullptr);
Err runSetEnv(const SetEnvOptions& opts);

}  // namespace qox::commands::connector
