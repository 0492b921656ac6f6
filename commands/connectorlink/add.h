// The `connector-link add` command: a new DataConnectorLink in a subgraph,
// with its env vars and the hints to fill them and refresh its schema.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::linkwriter {
struct AddConnectorLinkOpts;
}
namespace qox::types::subgraph {
struct Subgraph;
}
namespace qox::types {
template <class T>
struct SrcInfo;
}

namespace qox::commands::connectorlink {

using SubgraphConfigDoc = types::SrcInfo<types::subgraph::Subgraph>;

struct AddOptions {
  std::string LinkName;        // <connector-link-name>
  std::string Subgraph;        // --subgraph
  std::string Host;            // --configure-host
  std::string TargetEnvFile;   // --target-env-file
  std::string ContextName;     // --context
  bool CI = false;             // --ci
  std::string ConnectorToken;  // --configure-connector-token
  bool ContextGiven = false;   // --context given on the command line

  RunParts Run;
  // The subgraph config of the flag, else of the selected context; the
  // selected context's local env file (ErrTargetEnvFileNotProvided when none).
  ctxutils::Lookups Lookups;
  // The path made absolute against the working directory.
  std::function<Result<std::string>(const std::string& path)> ToFullyQualifiedPath;
  // The link writer.
  std::function<Err(linkwriter::AddConnectorLinkOpts)> AddConnectorLink;
};

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF = nullptr);
Err runAdd(const AddOptions& opts);

}  // namespace qox::commands::connectorlink
