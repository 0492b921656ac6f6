// Supergraph builds made by the control plane: a cloud build of the local
// metadata documents, a composition of subgraph builds that exist there, and
// both of these for a project whose data plane is self-hosted, where the
// engine artifacts come back and are written to disk.
//
//   supergraph::CreateCloudBuildParams p{.SupergraphConfig = doc, .ProjectName = "p", ...};
//   auto r = supergraph::CloudBuild(p);
//   if (r.Error) ... r.Metadata is the build document the error refers to
//   supergraph::RenderCreateCloudBuildTable(out, r.Resp);
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/supergraph/metadata.h"
#include "pkg/types/metadata/documents.h"

namespace qox::supergraph {

// The inputs of a cloud or self-hosted build.
struct CreateCloudBuildParams {
  SupergraphDoc SupergraphConfig;  // with its file path
  std::string Description;         // empty: none (sent as null)
  std::string ProjectName;         // required
  env::EnvMap OverrideEnvVars;     // --env
  std::vector<std::string> OverrideEnvFiles;
  log::Logger Logger;
  runctx::Context Context;
  std::shared_ptr<const gql::Client> ZyvClient;
  std::string ConsoleHost;  // the configured console host (cloud builds only)
};

// The printed result of a cloud or compose build; JSON and YAML always show
// "build_version", "build_url", "project_name", "console_url" and
// "description", also when empty.
struct CreateCloudBuildResp {
  std::string BuildVersion;
  std::string BuildURL;
  std::string ProjectName;  // as the control plane reports it
  std::string ConsoleURL;
  std::string Description;
  std::vector<std::string> BuildWarnings;  // never printed with the record
};

struct CloudBuildResult {
  // The build document once assembled, also when the request failed.
  metadata::V2Metadata Metadata;
  CreateCloudBuildResp Resp;
  Err Error;
};

struct MetadataAndEnv {
  metadata::V2Metadata Metadata;
  gql::EnvironmentVariablesV3 Env;  // per-subgraph list and supergraph-level map
};

// The project check, then the env vars of every subgraph, then the build
// document. An empty project name fails with "Supergraph config file %q
// must have a project to build Supergraph on Trelvo QOX" before anything is
// read; the other errors come back unchanged.
Result<MetadataAndEnv> getMetadataAndEnv(const CreateCloudBuildParams& params);

// Sends the build to the environment "default" (no patches, no dry run) and
// turns the answer into the printed result; logs "SupergraphBuild created on
// Trelvo QOX successfully". A null result fails with "Internal error
// occurred. Invalid Supergraph build response".
CloudBuildResult CloudBuild(const CreateCloudBuildParams& params);

// The project name, console link and description of an answer: empty
// without its build object; the link only with a project name.
std::tuple<std::string, std::string, std::string> additionalBuildDetails(
    const std::string& consoleHost, const gql::CreateBuildQoxCreateBuildQoxCreateBuildOutput& out);

// Two-cell rows "Build Version", "API URL", "Console URL", "Project Name",
// and "Description" when not empty; bold keys, no header.
void RenderCreateCloudBuildTable(std::ostream& out, const CreateCloudBuildResp& resp);

// "<subgraph name>:<version>" texts, cut at the first ":" (nothing trimmed,
// either side may be empty), in order; a text without ":" fails with
// "Invalid format for subgraph version %q. Specify it as <subgraph
// name>:<subgraph version>.".
Result<std::vector<gql::QoxSubgraphWithVersion>> getTransformSubgraphsWithBuildVersion(
    const std::vector<std::string>& subgraphVersions);

// A new supergraph build of the project from existing subgraph builds on the
// base version (none when empty). Its console link uses the built-in console
// host; its description is always empty.
Result<CreateCloudBuildResp> ComposeSupergraphBuild(const runctx::Context& ctx, const gql::Client& client,
                                                    const std::string& projectName, const std::string& baseVersion,
                                                    const std::string& description,
                                                    const std::vector<std::string>& subgraphVersions);

// What a self-hosted build hands back besides the files it wrote.
struct SelfHostedBuildResult {
  std::vector<std::string> Warnings;
  std::string BuildVersion;
  std::string OutputDir;        // the one passed in
  std::string ControlPlaneKey;  // still base64
};

// A build of the local metadata for a self-hosted data plane: the decoded
// "kav_rel.json" and "auth_config.json" are written into outputDir (never
// "metadata.json"). A null result fails with "Internal error occurred.
// Invalid Supergraph build response" and writes nothing.
Result<SelfHostedBuildResult> BuildForSelfHosted(const std::string& outputDir, const CreateCloudBuildParams& params);

// The compose for a self-hosted data plane; useApplied sends
// baseSupergraphOnApplied true (null otherwise, never false).
Result<SelfHostedBuildResult> ComposeBuildForSelfHosted(const runctx::Context& ctx, const std::string& projectName,
                                                        const std::string& baseVersion, const std::string& description,
                                                        bool useApplied,
                                                        const std::vector<std::string>& subgraphVersions,
                                                        const std::string& outputDir, const gql::Client& client);

// The warning texts of each answer (empty ones included).
std::vector<std::string> getWarnings(const gql::CreateBuildQoxCreateBuildQoxCreateBuildOutput& out);
std::vector<std::string> getWarningsForComposeBuild(
    const gql::ComposeSubgraphBuildQoxComposeSupergraphBuildQoxComposeSupergraphBuildOutput& out);
std::vector<std::string> getWarningsForSelfHosted(
    const gql::
        CreateSupergraphBuildForSelfHostedQoxCreateBuildForSelfHostedDataPlaneQoxCreateBuildForSelfHostedDataPlaneOutput&
            out);
std::vector<std::string> getWarningsForComposeBuildForSelfHosted(
    const gql::
        ComposeSupergraphBuildForSelfHostedQoxComposeSupergraphBuildForSelfHostedDataPlaneQoxComposeSupergraphBuildForSelfHostedDataPlaneOutput&
            out);

}  // namespace qox::supergraph
