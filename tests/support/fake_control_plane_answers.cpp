// The fake control plane's default answers: one "data" per operation, shaped
// like the operation's result (one element in every list, every nullable
// value filled), for the project "pet-lion-2649" and its subgraph "app".
#include <map>
#include <string>

#include "tests/support/fake_control_plane.h"

namespace qox::testing {

namespace {

const std::string kProjectID = "3f1e9c2a-7b4d-4e8f-9a6c-1d2e3f4a5b6c";
const std::string kSubgraphID = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
const std::string kEnvironmentID = "c0ffee00-1234-4abc-8def-001122334455";
const std::string kBuildID = "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7081";
const std::string kDeploymentID = "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d";
const std::string kFileID = "6e5d4c3b-2a19-4807-b6a5-948372615049";
const std::string kPrivateQoxID = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";

std::string Q(const std::string& s) { return "\"" + s + "\""; }

const std::string kCreated = Q("2024-03-01T10:00:00Z");
const std::string kUpdated = Q("2024-03-02T11:30:00.25Z");
const std::string kWarnings = R"("warnings":[{"Message":{"message":"ObjectType is deprecated; use the newer version"}}])";
const std::string kPrivateQox =
    R"("private_qox":{"id":")" + kPrivateQoxID + R"(","name":"trelvo-public","qox_kind":"public"})";
const std::string kConnectorVersion = R"("connector_version":{"name":"postgres","namespace":"trelvo","version":"v1.2.0"})";
const std::string kURLs = R"("urls":{"read":"https://mypg-read.example.app","write":"https://mypg-write.example.app"})";
const std::string kSchema = R"("schema":{"collections":[{"name":"users"}],"version":1})";
// One deployment as the list queries select it.
const std::string kDeployment = R"({"id":")" + kDeploymentID + R"(","created_at":)" + kCreated +
                                R"(,"name":"mypg","url":"https://mypg.example.app",)" + kURLs +
                                R"(,"status":"deploy_success","subgraph_id":")" + kSubgraphID + R"(",)" +
                                kConnectorVersion + "}";
const std::string kLogs = R"({"entries":[{"message":"step 1/4 done","timestamp":"2024-03-01T10:00:01Z"}],"page_token":"page-2"})";

const std::map<std::string, std::string>& Answers() {
  static const auto* answers = new std::map<std::string, std::string>{
      // users, projects and subgraphs
      {"CreatePAT", R"({"createPersonalAccessToken":{"id":"7c6b5a49-3827-4160-9f8e-7d6c5b4a3928","description":"qox cli",)"
                    R"("is_active":true,"token":"fake-minted-token","user_id":"8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01"}})"},
      {"GetUser", R"({"users":[{"id":"8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01","email":"dev@example.com"}]})"},
      {"CreateProject", R"({"qoxCreateProjectV2":{"id":")" + kProjectID + R"(","name":"pet-lion-2649"}})"},
      {"DeleteProject", R"({"qoxDeleteProject":{"message":"success"}})"},
      {"DescribeProject", R"({"qox_projects":[{"id":")" + kProjectID + R"(","name":"pet-lion-2649",)"
                          R"("builds_aggregate":{"aggregate":{"count":3}},)"
                          R"("environments":[{"name":"default","fqdn":"pet-lion-2649.example.app"}],)"
                          R"("created_at":)" + kCreated + R"(,"updated_at":)" + kUpdated + "," + kPrivateQox +
                          R"(,"owner":{"email":"dev@example.com"}}]})"},
      {"ListProjects", R"({"qox_projects":[{"id":")" + kProjectID + R"(","name":"pet-lion-2649","created_at":)" +
                       kCreated + "," + kPrivateQox + "}]}"},
      {"QoxProjectKind", R"({"qox_projects":[{"private_qox":{"qox_kind":"public"}}]})"},
      {"SetProjectUrlForSelfHosted", R"({"qoxSetProjectUrlForSelfHostedDataPlane":{"status":"success"}})"},
      {"CreateSubgraph", R"({"qoxCreateSubgraph":{"id":")" + kSubgraphID + R"(","name":"app","project_id":")" +
                         kProjectID + R"("}})"},
      {"DeleteSubgraph", R"({"qoxDeleteSubgraph":{"message":"success"}})"},
      {"DescribeSubgraph", R"({"qox_subgraph":[{"created_at":)" + kCreated +
                           R"(,"description":"the app subgraph","name":"app"}]})"},
      {"ListSubgraph", R"({"qox_subgraph":[{"created_at":)" + kCreated + R"(,"description":"the app subgraph","name":"app"}]})"},
      {"GetResourceIdsFromName", R"({"qox_projects_aggregate":{"nodes":[{"id":")" + kProjectID +
                                 R"(","name":"pet-lion-2649","subgraphs":[{"id":")" + kSubgraphID +
                                 R"(","name":"app"}]}]}})"},
      {"GetSubgraphFromIDs", R"({"qox_subgraph":[{"name":"app"}]})"},
      // builds: submitting
      {"GenerateMetadataArtifacts", R"({"qoxGenerateMetadataArtifacts":{"auth_config":"e30=","metadata":"e30=",)"
                                    R"("kavrel":"e30=",)" + kWarnings + "}}"},
      {"CreateBuild", R"({"qoxCreateBuild":{"build_id":")" + kBuildID + R"(","build_version":"f2a1b3c4d5",)"
                      R"("graphql_api_endpoint":"https://pet-lion-2649-f2a1b3c4d5.example.app/graphql",)"
                      R"("metadata":"{}",)" + kWarnings +
                      R"(,"build":{"fqdn":"pet-lion-2649-f2a1b3c4d5.example.app","environment":{"id":")" +
                      kEnvironmentID + R"(","name":"default"},"description":"a build",)"
                      R"("project":{"id":")" + kProjectID + R"(","name":"pet-lion-2649"}}}})"},
      {"CreateSupergraphBuildForSelfHosted",
       R"({"qoxCreateBuildForSelfHostedDataPlane":{"auth_config":"e30=","build_version":"f2a1b3c4d5",)"
       R"("control_plane_key":"cp-key-1","kavrel":"e30=",)" + kWarnings + "}}"},
      {"CreateSubgraphBuild", R"({"qoxCreateSubgraphBuild":{"subgraph_build_version":"a9b8c7d6e5",)" + kWarnings + "}}"},
      {"ComposeSubgraphBuild", R"({"qoxComposeSupergraphBuild":{"graphql_api_endpoint":)"
                               R"("https://pet-lion-2649-f2a1b3c4d5.example.app/graphql",)"
                               R"("supergraph_build_version":"f2a1b3c4d5",)" + kWarnings + "}}"},
      {"ComposeSupergraphBuildForSelfHosted",
       R"({"qoxComposeSupergraphBuildForSelfHostedDataPlane":{"auth_config":"e30=","base_supergraph_version":"e4d3c2b1a0",)"
       R"("kavrel":"e30=","supergraph_build_id":")" + kBuildID + R"(","supergraph_build_version":"f2a1b3c4d5",)"
       R"("control_plane_key":"cp-key-1",)" + kWarnings + "}}"},
      // builds: applying, inspecting, comparing, deleting
      {"ApplyBuild", R"({"qoxApplyMetadata":{"graphql_api_endpoint":"https://pet-lion-2649.example.app/graphql",)"
                     R"("build":{"version":"f2a1b3c4d5"}}})"},
      {"ApplySubgraphBuild", R"({"qoxApplySubgraphBuild":{"graphql_api_endpoint":"https://pet-lion-2649.example.app/graphql",)"
                             R"("supergraph_build_version":"f2a1b3c4d5"}})"},
      {"ApplySubgraphForSelfHosted", R"({"qoxApplySubgraphForSelfHostedDataPlane":{"subgraph_build_version":"a9b8c7d6e5",)"
                                     R"("supergraph_build_version":"f2a1b3c4d5","control_plane_key":"cp-key-1"}})"},
      {"ApplySupergraphBuildForSelfHosted", R"({"qoxApplySupergraphForSelfHostedDataPlane":{"build_id":")" + kBuildID +
                                            R"(","control_plane_key":"cp-key-1"}})"},
      {"SetBuildUrlForSelfHosted", R"({"qoxSetBuildUrlForSelfHostedDataPlane":{"status":"success"}})"},
      {"DeleteBuild", R"({"qoxDeleteBuild":{"message":"success"}})"},
      {"DescribeBuild", R"({"qox_build":[{"created_at":)" + kCreated +
                        R"(,"description":"a build","version":"f2a1b3c4d5","environment":{"name":"default"},)"
                        R"("fqdn":"pet-lion-2649-f2a1b3c4d5.example.app","isApplied":[{"name":"default"}]}],)"
                        R"("qox_subgraph_composes_supergraph":[{"subgraph_build":{"subgraph":{"name":"app"},)"
                        R"("version":"a9b8c7d6e5"}}]})"},
      {"ListBuildsByProjectName", R"({"builds":[{"id":")" + kBuildID +
                                  R"(","version":"f2a1b3c4d5","fqdn":"pet-lion-2649-f2a1b3c4d5.example.app",)"
                                  R"("isApplied":[{"name":"default"}],"environment":{"name":"default"},)"
                                  R"("description":"a build","created_at":)" + kCreated + "}]}"},
      {"GetSubgraphBuildVersionDetails", R"({"qox_subgraph_build":[{"created_at":)" + kCreated +
                                         R"(,"description":"a subgraph build","version":"a9b8c7d6e5",)"
                                         R"("subgraph":{"name":"app"}}]})"},
      {"ListSubgraphBuildsByProjectName", R"({"builds":[{"version":"a9b8c7d6e5","description":"a subgraph build",)"
                                          R"("created_at":)" + kCreated + R"(,"subgraph":{"name":"app"}}]})"},
      {"GenerateApiDiff", R"({"generateApiDiff":{"graphql_schema_diff_v1":{"changes":[{"criticality":)"
                          R"({"level":"BREAKING","reason":"Removing a field breaks its clients"},)"
                          R"("message":"Field 'email' was removed from object type 'users'","path":"users.email",)"
                          R"("type":"FIELD_REMOVED"}]}}})"},
      // connector builds, logs and the connector hub
      {"GetFileUploadURLV2", R"({"connector_getFileUploadURL_v2":{"file_id":")" + kFileID +
                             R"(","upload_url":"https://storage.example.app/upload/context.tar.gz"}})"},
      {"DeployConnectorV3", R"({"connector_deploy_v3":{"deployment_id":")" + kDeploymentID +
                            R"(","status":"deploy_pending","headers":{"Authorization":"Bearer fake-connector-token"}}})"},
      {"GetConnectorBuildDetailsByBuildId", R"({"connector_deployment_by_pk":{"id":")" + kDeploymentID +
                                            R"(","created_at":)" + kCreated +
                                            R"(,"name":"mypg","url":"https://mypg.example.app",)" + kURLs +
                                            R"(,"status":"deploy_success",)" + kSchema + R"(,"subgraph_id":")" +
                                            kSubgraphID + R"(",)" + kConnectorVersion + "}}"},
      {"GetConnectorDeployment", R"({"connector_deployment_by_pk":{"id":")" + kDeploymentID + R"(","created_at":)" +
                                 kCreated + "," + kSchema + R"(,"url":"https://mypg.example.app",)" + kURLs +
                                 R"(,"status":"deploy_success","message":"deployed"}})"},
      {"GetConnectorBuildsDetailsByProject", R"({"connector_deployment":[)" + kDeployment + "]}"},
      {"GetConnectorBuildsDetailsByProjectSubgraph", R"({"connector_deployment":[)" + kDeployment + "]}"},
      {"GetConnectorBuildDetailsByProjectConnectorName", R"({"connector_deployment":[)" + kDeployment + "]}"},
      {"GetConnectorBuildDetailsByConnectorName", R"({"connector_deployment":[)" + kDeployment + "]}"},
      {"GetBuildLogs", R"({"connector_buildLogs":)" + kLogs + "}"},
      {"GetDeployLogs", R"({"connector_deployLogs":)" + kLogs + "}"},
      {"DeleteConnectorBuild", R"({"connector_destroyDeployment":{"message":"deployment deleted"}})"},
      {"GetAllAvailableConnectors", R"({"connector_hub_registry_connector_version":[)"
                                    R"({"name":"postgres","namespace":"trelvo","version":"v1.2.0"}]})"},
  };
  return *answers;
}

}  // namespace

std::string FakeControlPlane::DefaultData(const std::string& operationName) {
  auto it = Answers().find(operationName);
  return it == Answers().end() ? "" : it->second;
}

std::vector<std::string> FakeControlPlane::KnownOperations() {
  std::vector<std::string> out;
  for (const auto& [name, data] : Answers()) out.push_back(name);
  return out;
}

}  // namespace qox::testing
