/*
 * Writes the fixed build-test project into a sandbox and holds what a build of it is expected to
 * give. WriteBuildProject writes each file through Sandbox::WriteFile, and tests compare their
 * build output with kBuildProjectJSON. ArtifactsAnswer builds the JSON that a fake control plane
 * returns for the metadata-artifacts request, from base64 texts and warnings.
 */
#include "tests/support/build_project.h"

#include <nlohmann/json.hpp>

namespace qox::testing {

void WriteBuildProject(const Sandbox& box) {
  box.WriteFile("trelvo.yaml", "version: v3\n");
  // The context file sits in .trelvo, so its supergraph and env file paths go up one level with
  // ../.
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\n"
                "version: v3\n"
                "definition:\n"
                "  current: default\n"
                "  contexts:\n"
                "    default:\n"
                "      supergraph: ../supergraph.yaml\n"
                "      localEnvFile: ../.env\n");
  box.WriteFile(".env", "CONTEXT_ONLY=1\n");
  box.WriteFile("supergraph.yaml",
                "kind: Supergraph\n"
                "version: v2\n"
                "definition:\n"
                "  subgraphs:\n"
                "    - globals/subgraph.yaml\n"
                "    - app/subgraph.yaml\n");
  box.WriteFile("globals/subgraph.yaml",
                "kind: Subgraph\n"
                "version: v2\n"
                "definition:\n"
                "  name: globals\n"
                "  generator:\n"
                "    rootPath: .\n"
                "  includePaths:\n"
                "    - metadata\n");
  box.WriteFile("globals/metadata/compatibility-config.vqd", "kind: CompatibilityConfig\ndate: \"2024-06-30\"\n");
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\n"
                "version: v2\n"
                "definition:\n"
                "  name: app\n"
                "  generator:\n"
                "    rootPath: .\n"
                "  envFile: .env\n"
                "  includePaths:\n"
                "    - metadata\n"
                "  envMapping:\n"
                "    APP_URL:\n"
                "      fromEnv: URL\n");
  box.WriteFile("app/.env", "URL=http://localhost:8080\nUNUSED=1\n");
  box.WriteFile("app/metadata/b.vqd", "kind: Model\nversion: v1\ndefinition:\n  name: B\n");
  box.WriteFile("app/metadata/a.vqd",
                "kind: ObjectType\n"
                "version: v1\n"
                "undeclared: dropped\n"
                "definition:\n"
                "  name: A\n"
                "  notAKey: dropped\n"
                "  description: first <&>\n");
  box.WriteFile("app/metadata/sub/c.vqd", "kind: Command\nversion: v1\ndefinition:\n  name: C\n");
  // Neither model.VQD nor x.vqd.bak appears in kBuildProjectJSON. Only the lower-case .vqd files
  // under app/metadata do.
  box.WriteFile("app/metadata/model.VQD", "kind: Model\nversion: v1\ndefinition:\n  name: Upper\n");
  box.WriteFile("app/metadata/x.vqd.bak", "kind: Model\nversion: v1\ndefinition:\n  name: Backup\n");
}

// Within each subgraph, objects come in path order (a.vqd, b.vqd, sub/c.vqd), not the order they
// were written in. Subgraphs follow supergraph.yaml's order.
const char* const kBuildProjectJSON =
    R"({"version":"v2","subgraphs":[)"
    R"({"name":"globals","objects":[{"kind":"CompatibilityConfig","date":"2024-06-30"}]},)"
    R"({"name":"app","objects":[)"
    R"({"kind":"ObjectType","version":"v1","definition":{"name":"A","description":"first \u003c\u0026\u003e"}},)"
    R"({"kind":"Model","version":"v1","definition":{"name":"B"}},)"
    R"({"kind":"Command","version":"v1","definition":{"name":"C"}}]}]})";

std::string ArtifactsAnswer(const std::string& kavrel64, const std::string& auth64, const std::string& metadata64,
                            const std::vector<std::string>& warnings) {
  // Starting from an empty array makes warnings [] rather than null when there are none.
  nlohmann::json w = nlohmann::json::array();
  // Each message m becomes {"Message":{"message":m}}.
  for (const auto& m : warnings) w.push_back({{"Message", {{"message", m}}}});
  nlohmann::json out = {{"qoxGenerateMetadataArtifacts",
                         {{"auth_config", auth64}, {"metadata", metadata64}, {"kavrel", kavrel64}, {"warnings", w}}}};
  // nlohmann::json keeps object keys sorted, so the inner keys come out as auth_config, kavrel,
  // metadata, warnings, whatever order they were given in.
  return out.dump();
}

}  // namespace qox::testing
