// `supergraph build create`: a new supergraph build on the control plane,
// from the local metadata (cloud, or self-hosted with the artifacts written
// to --output-dir) or composed from existing subgraph builds (the compose
// flags).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::supergraph {
struct BuildErrorRun;
}
namespace qox::httpclient {
class HttpClient;
}
namespace qox::types {
template <class T>
struct SrcInfo;
namespace supergraph {
struct Supergraph;
}
}  // namespace qox::types

namespace qox::commands::supergraph::build {

struct CreateOptions {
  std::string Supergraph;                     // --supergraph: the context's supergraph config when empty
  std::string Description;                    // --description
  std::string Project;                        // --project: the context's project when empty
  std::vector<std::string> EnvVars;           // --env key=val
  std::vector<std::string> EnvFiles;          // --env-file: the context's cloud env file when none
  std::string ContextName;                    // --context
  bool CI = false;                            // --ci: the project context is not read
  bool NoBuildConnectors = false;             // --no-build-connectors
  bool UpdateConnectorLinkSchema = false;     // --update-connector-link-schema
  std::string TargetEnvFile;                  // --target-env-file
  std::vector<std::string> SubgraphVersions;  // --subgraph-version name:version (compose)
  std::string BaseSupergraphVersion;          // --base-supergraph-version (compose)
  bool SelfHosted = false;                    // --self-hosted-data-plane
  std::string OutputDir;                      // --output-dir (self-hosted)
  bool NoDiff = false;                        // --no-diff
  bool BaseSupergraphOnApplied = false;       // --base-supergraph-on-applied (compose)

  // Which flags were given on the command line, whatever their value.
  bool ProjectSet = false;
  bool SelfHostedSet = false;
  bool NoBuildConnectorsSet = false;
  bool TargetEnvFileSet = false;

  RunParts Run;
  bool NoPrompt = false;  // --no-prompt: no confirmation of a config that looks meant for local builds
  std::shared_ptr<const gql::Client> ZyvClient;
  std::shared_ptr<const httpclient::HttpClient> HttpClient;  // the control plane's, for connector uploads
  // What a failed build's error mapping reports with.
  std::shared_ptr<const qox::supergraph::BuildErrorRun> BuildErrors;
  // The supergraph config of the flag, else of the selected context; the
  // project, the data plane, the cloud env files and the target env file.
  ctxutils::Lookups Lookups;
  // A path made absolute against the working directory.
  std::function<Result<std::string>(const std::string& path)> Abs;
};

// The command; it calls runF with the options when given, else runCreate.
std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

// Chooses the mode (compose when a compose flag is given; self-hosted by
// the project's data plane), builds and prints the result; a cloud build is
// followed by the schema diff against the applied build and a console hint.
Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::supergraph::build
