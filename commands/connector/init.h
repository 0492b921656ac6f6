// `connector init [connector-name] --hub-connector <connector-type>`: adds a
// connector of the connector hub to a subgraph (or to a directory), asking for
// what is missing in interactive mode.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::types {
template <class T>
struct SrcInfo;
}
namespace qox::types::subgraph {
struct Subgraph;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}
namespace qox::gql {
class Client;
}
namespace qox::httpclient {
class HttpClient;
}

namespace qox::commands::connector {

struct InitOptions {
  std::vector<std::string> Args;  // [connector-name]
  std::string Subgraph;           // --subgraph
  std::string Dir;                // --dir
  std::string HubConnector;       // --hub-connector
  std::string ConfigurePort;      // --configure-port
  std::string AddToComposeFile;   // --add-to-compose-file
  std::string ContextName;        // --context
  bool CI = false;                // --ci
  std::string TargetEnvFile;      // --target-env-file
  bool NoLink = false;            // --no-link
  bool Interactive = false;       // --interactive
  bool SubgraphSet = false;       // --subgraph was on the command line
  bool ContextSet = false;        // --context was on the command line

  RunParts Run;  // ErrOut: hints and the env var prompt's line
  std::shared_ptr<const gql::Client> Client;                 // the control plane, shared with the package steps
  std::shared_ptr<const httpclient::HttpClient> HTTPClient;  // without credentials
  std::function<Result<std::string>()> Getwd;
  // The project directory found from the working directory, the subgraph
  // config, the context's local env files.
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF = nullptr);
Err runInit(const InitOptions& opts);

// The distinct "namespace/name" ids of the hub, the most used first.
Result<std::vector<std::string>> listAvailableHubConnectors(const runctx::Context& ctx, const gql::Client& client);

}  // namespace qox::commands::connector
