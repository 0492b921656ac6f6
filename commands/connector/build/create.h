// `connector build create --connector <path>`: builds a connector in the
// cloud, waits for its deployment and prints the result; with a target link,
// points that DataConnectorLink (and the target env file) at the build.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"
#include "pkg/errs/errs.h"
#include "pkg/output/format.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::gql {
class Client;
}
namespace qox::httpclient {
class HttpClient;
}
namespace qox::types {
template <class T>
struct SrcInfo;
}
namespace qox::types::connector {
struct Connector;
}
namespace qox::types::subgraph {
struct Subgraph;
}

namespace qox::commands::connector::build {

struct CreateOptions {
  std::string Connector;                // --connector
  std::string Project;                  // --project
  std::string TargetSubgraph;           // --target-subgraph
  std::string TargetConnectorLink;      // --target-connector-link
  bool UpdateConnectorLinkSchema = false;  // --update-connector-link-schema
  std::string TargetEnvFile;            // --target-env-file
  std::vector<std::string> EnvVars;     // --env
  std::vector<std::string> EnvFiles;    // --env-file
  std::string ContextName;              // --context
  bool CI = false;                      // --ci

  RunParts Run;
  std::shared_ptr<const gql::Client> Client;
  std::shared_ptr<const httpclient::HttpClient> HttpClient;  // the control plane's, for the upload

  // The connector config of --connector, the project, the cloud env files,
  // the target subgraph's config and the target env file.
  ctxutils::Lookups Lookups;
  // Waits between two looks at the deployment; a plain sleep when empty.
  std::function<void(std::chrono::seconds)> PollWait;
};

std::unique_ptr<cli::Command> CreateCmd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const CreateOptions&)> runF = nullptr);
Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::connector::build
