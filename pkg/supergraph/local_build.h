// A local build: the control plane's metadata build service turns the build
// document into the three files a locally run engine loads, and they are
// written into the engine's build directory.
//
//   supergraph::CreateLocalBuildParams p{.SupergraphConfig = doc, .OutputDir = dir, ...};
//   auto r = supergraph::LocalBuild(p);
//   if (r.Error) ... r.Metadata is the build document the error refers to
//
// The build document travels as one JSON text inside the request's
// variables. The request body is made as it is sent: the document's JSON is
// written one subgraph at a time, escaped straight into the body (no DOM, no
// whole copy of the text or of the body beside the records).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/supergraph/metadata.h"
#include "pkg/types/metadata/documents.h"

namespace qox::gql {
class Client;
}

namespace qox::supergraph {


// The engine artifacts: under a project root, and as the engine container
// sees them.
inline const std::string LocalEngineBuildDir = "engine/build";
inline const std::string LocalKavrelMetadataPath = "engine/build/kav_rel.json";
inline const std::string LocalAuthConfigPath = "engine/build/auth_config.json";
inline const std::string LocalEngineMetadataPath = "engine/build/metadata.json";
inline const std::string ContainerKavrelMetadataPath = "/md/kav_rel.json";
inline const std::string ContainerAuthConfigPath = "/md/auth_config.json";
inline const std::string ContainerEngineMetadataPath = "/md/metadata.json";

struct CreateLocalBuildParams {
  SupergraphDoc SupergraphConfig;              // with its file path
  std::string OutputDir;                       // receives the artifacts; not empty
  env::EnvMap OverrideEnvVars;                 // --env
  std::vector<std::string> OverrideEnvFiles;   // --env-file, or the context's
  log::Logger Logger;
  runctx::Context Context;
  std::shared_ptr<const gql::Client> ZyvClient;

  // "Local build output directory cannot be empty".
  Err Validate() const;
};

struct LocalBuildResult {
  // The build document, also after a later step failed (for mapping a build
  // error back to its file); version only when it could not be assembled.
  metadata::V2Metadata Metadata;
  std::vector<std::string> Warnings;
  Err Error;
};

// The whole local build: env vars, build document, the control plane's
// answer, the files. Nothing is written before all three texts decoded.
LocalBuildResult LocalBuild(const CreateLocalBuildParams& params);

struct EngineArtifacts {
  std::string Kavrel;
  std::string AuthConfig;
  std::string Metadata;  // may be empty
  std::vector<std::string> Warnings;
};

// Sends the build document with the project name and env vars (each null
// when empty) and decodes the answer's three base64 texts; the warnings are
// the non-empty messages in order.
Result<EngineArtifacts> LocalBuildWithMetadata(const runctx::Context& ctx, const gql::Client& client,
                                               const metadata::V2Metadata& md,
                                               const gql::Maybe<std::string>& projectName,
                                               const gql::Maybe<gql::EnvironmentVariablesV3>& envVars);

// Writes "kav_rel.json", "auth_config.json" and, when metadata is not
// empty, "metadata.json" into outputDir (made with its parents, 0755), as
// one set (new files 0666 less the umask): staged, then renamed in one pass
// (fsutil::StagedWriter), so that a failure or an interrupt leaves the old
// set, and an interrupt during the pass waits for the new one.
Err writeEngineArtifacts(const std::string& kavrel, const std::string& authConfig, const std::string& metadata,
                         const std::string& outputDir);

// Standard base64 with padding (line breaks ignored); "Error decoding text:
// %w". An empty text decodes to an empty text.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace qox::supergraph
