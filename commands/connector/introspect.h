// `connector introspect [connector-name]`: runs the connector package's update
// tooling, then starts the connector once under Docker Compose to refresh its
// DataConnectorLink's schema (and, on request, adds every model and command
// of the link through the metadata tool).
#pragma once

#include <chrono>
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
struct IntrospectOpts;
}
namespace qox::types {
template <class T>
struct SrcInfo;
}
namespace qox::types::subgraph {
struct Subgraph;
}
namespace qox::types::connector {
struct Connector;
}

namespace qox::commands::connector {

struct IntrospectOptions {
  std::string Name;                   // [connector-name]
  std::string Connector;              // --connector
  std::string Subgraph;               // --subgraph
  std::vector<std::string> EnvVars;   // --env
  std::vector<std::string> EnvFiles;  // --env-file
  std::string ContextName;            // --context
  bool CI = false;                    // --ci
  bool NoUpdateLink = false;          // --no-update-link
  bool AddAllResources = false;       // --add-all-resources
  bool SubgraphSet = false;           // --subgraph was on the command line
  bool ContextSet = false;            // --context was on the command line

  RunParts Run;
  // The run's parts for the tooling and the local run (all but the connector
  // config and the env values, which the run fills in).
  std::function<qox::connector::IntrospectOpts()> Base;
  // The subgraph and connector configs, the env files, the project root.
  ctxutils::Lookups Lookups;
  // How long the health poll waits at most.
  std::chrono::milliseconds HealthPollLimit{std::chrono::seconds(300)};
};

std::unique_ptr<cli::Command> NewCmdIntrospect(qox::context::ExecutionContext& ec,
                                               std::function<Err(const IntrospectOptions&)> runF = nullptr);
Err runIntrospect(const IntrospectOptions& opts);

// Starts the connector on a free port, waits for its health, refreshes the
// link and removes the container again (on every way out once it started).
Err updateConnectorLink(const std::string& linkName, const types::SrcInfo<types::subgraph::Subgraph>& subgraph,
                        const qox::connector::IntrospectOpts& opts, std::chrono::milliseconds healthPollLimit);

}  // namespace qox::commands::connector
