// A small project for build tests, written into a sandbox's working
// directory:
//
//   trelvo.yaml, .trelvo/context.yaml (supergraph ../supergraph.yaml,
//     localEnvFile ../.env), .env
//   supergraph.yaml listing globals/subgraph.yaml and app/subgraph.yaml
//   globals/  one CompatibilityConfig document
//   app/      envFile .env (URL, UNUSED), envMapping APP_URL <- URL;
//             metadata/ b.vqd, a.vqd (with undeclared keys), sub/c.vqd, and
//             model.VQD and x.vqd.bak, which are not metadata files
#pragma once

#include <string>

#include "tests/support/harness.h"

namespace qox::testing {

void WriteBuildProject(const Sandbox& box);

// The build document of that project as compact JSON.
extern const char* const kBuildProjectJSON;

// A GenerateMetadataArtifacts answer ("data") with these base64 texts and
// warning messages.
std::string ArtifactsAnswer(const std::string& kavrel64, const std::string& auth64, const std::string& metadata64,
                            const std::vector<std::string>& warnings = {});

}  // namespace qox::testing
