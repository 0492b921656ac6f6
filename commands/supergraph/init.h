// The `supergraph init` command: a new project directory that builds and
// runs a local engine at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::gql {
class Client;
}

namespace qox::commands::supergraph {

struct InitOptions {
  std::string Dir;                  // <path-to-project-dir>, as given
  std::string SubgraphName;         // --create-subgraph
  bool NoSubgraph = false;          // --no-subgraph
  std::string GlobalsSubgraphName;  // --globals-subgraph
  bool NoGlobalsSubgraph = false;   // --no-globals-subgraph

  RunParts Run;
  std::shared_ptr<const gql::Client> ZyvClient;
  std::string OtelEndpoint;  // the global configuration's telemetry endpoint
};

// The command (login checked in its pre-run hook); it calls runF with the
// options when given, else runInit.
std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF = nullptr);

// Gets the compatibility date, checks the directory, builds the engine
// artifacts when a globals subgraph is made, writes the project and prints
// the next steps.
Err runInit(const InitOptions& opts);

}  // namespace qox::commands::supergraph
