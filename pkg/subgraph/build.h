// A build of one subgraph on the control plane: the build document of that
// subgraph alone, its env vars, and the create-subgraph-build request. The
// control plane keeps it as a subgraph build version of the project, to be
// composed into supergraph builds later.
//
//   subgraph::BuildParams p{.Context = ctx, .ZyvClient = client, .ProjectName = "p", .SubgraphConfig = doc};
//   auto r = subgraph::Build(p);
//   if (r.Error) ... r.Metadata is the build document the error refers to
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/metadata/documents.h"

namespace qox::subgraph {

struct BuildParams {
  runctx::Context Context;
  log::Logger Logger;
  std::shared_ptr<const gql::Client> ZyvClient;
  std::string ProjectName;
  SubgraphDoc SubgraphConfig;                 // with its file path
  env::EnvMap OverrideEnvVars;                // --env
  std::vector<std::string> OverrideEnvFiles;  // env file paths
  std::string Description;                    // always sent, also when empty
};

// The result; JSON shows it as {"SubgraphName", "SubgraphBuildVersion"}.
struct CreateBuildResp {
  std::string SubgraphName;
  std::string SubgraphBuildVersion;
  std::vector<std::string> Warnings;  // never printed with the record
};

struct BuildResult {
  CreateBuildResp Resp;
  // The build document, also after the request failed (for mapping a build
  // error back to its file); version only when it could not be assembled.
  metadata::V2Metadata Metadata;
  Err Error;
};

// The subgraph's build document, env vars and the request; see the messages
// in build.cpp. The request's supergraph-level env vars are an empty map.
BuildResult Build(const BuildParams& params);

// The env vars of one subgraph in a build, keyed by their target names: its
// own env file (relative to its config), then overrideFiles in order, then
// overrideVars, the later winning, through its env mapping (none without
// one). A missing source variable is an error.
Result<gql::SubgraphEnvironmentVariable> BuildEnvVars(const SubgraphDoc& doc, const env::EnvMap& overrideVars,
                                                      const std::vector<std::string>& overrideFiles,
                                                      const log::Logger& logger);

// The warning texts of the answer (empty ones included).
std::vector<std::string> getWarnings(
    const gql::CreateSubgraphBuildQoxCreateSubgraphBuildQoxCreateSubgraphBuildOutput& out);

}  // namespace qox::subgraph
