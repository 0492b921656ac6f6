// `connector plugin --connector FILE -- ARGS...`: runs the connector
// package's command-line plugin with the words after "--" and the
// connector's environment.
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
struct PluginCmdOpts;
}

namespace qox::commands::connector {

struct PluginOptions {
  std::vector<std::string> Args;      // the words after "--"
  int ArgsLenAtDash = -1;             // positional words before "--"; -1 without "--"
  std::string Connector;              // --connector (required)
  std::vector<std::string> EnvVars;   // --env
  std::vector<std::string> EnvFiles;  // --env-file
  std::string ContextName;            // --context
  bool CI = false;                    // --ci

  RunParts Run;
  // The run's parts of the plugin command (all but the connector and env).
  std::function<qox::connector::PluginCmdOpts()> Base;
  ctxutils::Lookups Lookups;  // the connector config, the env files
};

std::unique_ptr<cli::Command> NewCmdPlugin(qox::context::ExecutionContext& ec,
                                           std::function<Err(const PluginOptions&)> runF = nullptr);
Err runPlugin(const PluginOptions& opts);

}  // namespace qox::commands::connector
