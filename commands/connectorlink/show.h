// The `connector-link show` command: the metadata tool prints a
// DataConnectorLink's details on standard output.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}
namespace qox::spinner {
class Spinner;
}
namespace qox::telemetry {
class CliEvent;
}

namespace qox::commands::connectorlink {

struct ShowOptions {
  std::string LinkName;  // <connector-link-name>
  std::string Subgraph;  // --subgraph: the context's subgraph config when empty
  std::string Context;   // --context
  bool CI = false;       // --ci: the project context is not read

  std::string Op;                  // the op of the errors
  std::ostream* Stdout = nullptr;  // the tool's report
  const log::Logger* Logger = nullptr;
  const runctx::Context* RunContext = nullptr;  // ending it ends the tool
  telemetry::CliEvent* Event = nullptr;         // the tool's output when it fails
  std::shared_ptr<spinner::Spinner> Spinner;    // turns while the tool runs
  // The absolute path of the subgraph config of the flag, else of the
  // selected context, once read (version checked).
  std::function<Err(const std::string& flag, const std::string& context, bool ci, std::string& configPath)>
      GetSubgraphConfig;
  // The project root above configPath.
  std::function<Err(const std::string& configPath, std::string& out)> GetProjectDir;
};

std::unique_ptr<cli::Command> NewCmdShow(qox::context::ExecutionContext& ec,
                                         std::function<Err(const ShowOptions&)> runF = nullptr);
Err runShow(const ShowOptions& opts);

}  // namespace qox::commands::connectorlink
