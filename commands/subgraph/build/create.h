// `subgraph build create`: a build of one subgraph on the control plane,
// after its connectors are built (unless switched off or self-hosted).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::httpclient {
class HttpClient;
}
namespace qox::types {
template <class T>
struct SrcInfo;
namespace subgraph {
struct Subgraph;
}
}  // namespace qox::types

namespace qox::commands::subgraph::build {


struct CreateOptions {
  std::string Project;                     // --project: the context's project when empty
  std::string Description;                 // --description: sent also when empty
  std::string Subgraph;                    // --subgraph: the context's subgraph config when empty
  std::vector<std::string> EnvVars;        // --env key=val
  std::vector<std::string> EnvFiles;       // --env-file: the context's cloud env file when none
  std::string ContextName;                 // --context
  bool CI = false;                         // --ci: the project context is not read
  bool NoBuildConnectors = false;          // --no-build-connectors
  bool UpdateConnectorLinkSchema = false;  // --update-connector-link-schema
  std::string TargetEnvFile;               // --target-env-file
  bool SelfHosted = false;                 // --self-hosted-data-plane
  bool SelfHostedSet = false;              // ... given on the command line

  RunParts Run;
  std::shared_ptr<const gql::Client> ZyvClient;
  std::shared_ptr<const httpclient::HttpClient> HttpClient;  // the control plane's, for connector uploads
  // What a failed build's error mapping reports with.
  std::shared_ptr<const qox::supergraph::BuildErrorRun> BuildErrors;
  // The subgraph config of the flag, else of the selected context; the
  // project, the data plane, the cloud env files and the target env file.
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

// Builds the subgraph's connectors, then the subgraph, and prints the
// subgraph build version.
Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::subgraph::build
