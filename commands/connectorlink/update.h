// The `connector-link update` command: a DataConnectorLink's schema and
// capabilities refreshed from its running connector, and (on request) every
// Model and Command of the new schema added.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "commands/connectorlink/add.h"
#include "pkg/cli/command.h"

namespace qox::linkwriter {
struct UpdateConnectorLinkOpts;
}
namespace qox::httpclient {
class HttpClient;
}

namespace qox::commands::connectorlink {

struct UpdateOptions {
  std::string LinkName;                // <connector-link-name>
  bool AddAllResources = false;        // --add-all-resources
  std::vector<std::string> EnvVars;    // --env
  std::vector<std::string> EnvFiles;   // --env-file
  std::string Subgraph;                // --subgraph
  std::string ContextName;             // --context
  bool CI = false;                     // --ci

  RunParts Run;
  std::shared_ptr<httpclient::HttpClient> HTTPClient;  // without control-plane credentials
  // The subgraph config, the env files of the flags (else the context's
  // local env file), the project root.
  ctxutils::Lookups Lookups;
  // The link refresh.
  std::function<Err(const linkwriter::UpdateConnectorLinkOpts&)> UpdateConnectorLink;
};

std::unique_ptr<cli::Command> NewCmdUpdate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const UpdateOptions&)> runF = nullptr);
Err runUpdate(const UpdateOptions& opts);

}  // namespace qox::commands::connectorlink
