/*
 * Tests the transitive builds and target updates against a fake control plane that answers upload,
 * deploy and deployment queries. The temporary project has a supergraph listing two subgraphs:
 * "app" with connectors c1, c2 and c3, and "other" with c4. Each deploy answer carries the
 * connector's name in its Bearer header and an id ending in the connector's digit, and each
 * deployment answer derives its URL from that digit, so every result traces back to one connector.
 * The tests cover a full build and update, a failure midway, missing link names and env files, and
 * finding a connector by name.
 */
#include "pkg/connector/transitive/transitive.h"

#include <gtest/gtest.h>

#include "pkg/configdoc/readers.h"
#include "pkg/configdoc/subgraph_connectors.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/log/logger.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/project_dir.h"

namespace qox::connector::transitive::transitive_test {
namespace {

using testing::CannedResponse;
using testing::FakeControlPlane;
using testing::RecordedRequest;
using testing::WorkingTempDir;

// %s is the subgraph name; metadata is the include path where the added link files go.
const std::string kSubgraph = "kind: Subgraph\nversion: v2\ndefinition:\n  name: %s\n  generator:\n    rootPath: .\n"
                              "  includePaths:\n    - metadata\n";

// The deployment id of a connector: its name's last digit.
std::string IDOf(const std::string& connector) {
  // Works only for single-digit names such as c1 to c4: "c3" gives
  // "00000000-0000-4000-8000-000000000003".
  return "00000000-0000-4000-8000-00000000000" + connector.substr(connector.size() - 1);
}

class Transitive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing to upload: the control plane has the context already.
    cp.OnData("GetFileUploadURLV2",
              R"({"connector_getFileUploadURL_v2":{"file_id":"6e5d4c3b-2a19-4807-b6a5-948372615049"}})");
    // A deploy for the connector named in failing gets a GraphQL error; every other deploy gets a
    // pending deployment whose Authorization header is "Bearer " followed by the connector's name.
    cp.OnRequest("DeployConnectorV3", [this](const RecordedRequest& r) {
      const std::string name = r.variables["connector_name"];
      if (name == failing) return CannedResponse::Errors({{.message = "no capacity"}});
      return CannedResponse::Data(R"({"connector_deploy_v3":{"deployment_id":")" + IDOf(name) +
                                  R"(","status":"deploy_pending","headers":{"Authorization":"Bearer )" + name + "\"}}}");
    });
    cp.OnRequest("GetConnectorDeployment", [](const RecordedRequest& r) {
      const std::string id = r.variables["deployment_id"];
      const std::string n = id.substr(id.size() - 1);
      return CannedResponse::Data(R"({"connector_deployment_by_pk":{"id":")" + id +
                                  R"(","created_at":"2024-03-05T14:07:00Z","status":"deploy_success",)"
                                  R"("url":"https://c)" + n + R"(.example"}})");
    });
    cp.Start();
    auto http = httpclient::PrepareZyvHttpClient("pat", "", false, 10, log::Logger());
    ASSERT_TRUE(http);
    // The GraphQL client points at the fake server's /v1/graphql path.
    client = std::make_shared<gql::Client>(cp.URL() + "/v1/graphql", "POST", *http);
    // The supergraph lists app before other, which fixes the deploy order the tests check.
    dir.Write("supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n"
                                 "    - other/subgraph.yaml\n");
    AddSubgraph("app", {"c1", "c2", "c3"});
    AddSubgraph("other", {"c4"});
  }
  // A subgraph whose connectors and links were added as `connector init`
  // adds them (each link's variables mapped in the subgraph config).
  void AddSubgraph(const std::string& name, const std::vector<std::string>& connectors) {
    // Each subgraph gets an empty .env.local as the link writer's target env file.
    dir.Write(name + "/subgraph.yaml", Sprintf(kSubgraph, name));
    dir.Write(name + "/.env.local", "");
    for (const std::string& c : connectors) {
      dir.Write(name + "/connector/" + c + "/connector.yaml",
                Sprintf("kind: Connector\nversion: v2\ndefinition:\n  name: %s\n  subgraph: %s\n"
                        "  source: trelvo/postgres:v1.4.2\n  context: .\n",
                        c, name));
      // Read inside the loop, so each AddConnectorLink call gets the subgraph config as the
      // previous call left it on disk.
      auto [doc, err] = configdoc::ReadSubgraph(name + "/subgraph.yaml");
      ASSERT_FALSE(err);
      ASSERT_FALSE(linkwriter::AddConnectorLink({.Name = c,
                                                .Logger = log::Logger(),
                                                .SubgraphConfig = *doc,
                                                .SubgraphName = name,
                                                .Host = "http://local:8080",
                                                .TargetEnvFile = dir.At(name + "/.env.local"),
                                                .ConnectorPath = name + "/connector/" + c + "/connector.yaml",
                                                .ConnectorToken = "t"}));
    }
  }
  // Each call reads the file afresh, so edits a test made on disk, such as an added envFile, are
  // seen.
  std::shared_ptr<const SubgraphDoc> Subgraph(const std::string& name) {
    auto [doc, err] = configdoc::ReadSubgraph(name + "/subgraph.yaml");
    EXPECT_FALSE(err);
    return std::make_shared<const SubgraphDoc>(std::move(*doc));
  }
  SupergraphDoc Supergraph() { return configdoc::ReadSupergraph("supergraph.yaml").value(); }
  // Connector names in the order their deploys reached the fake control plane, across every call
  // made so far in the test.
  std::vector<std::string> Deployed() {
    std::vector<std::string> out;
    for (const auto& r : cp.Requests("DeployConnectorV3")) out.push_back(r.variables["connector_name"]);
    return out;
  }
  // Every file of the project, to see that nothing was written.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> out;
    for (const auto& e : testing::fs::recursive_directory_iterator(dir.root())) {
      if (e.is_regular_file()) out[e.path().string()] = testing::ReadAll(e.path());
    }
    return out;
  }
  // Wait fails the test if it is called, since the fake deployments succeed on the first look;
  // Context is left default-constructed.
  TransitiveSupergraphBuildOpts BuildOpts(const SupergraphDoc& doc) {
    return {.Logger = log::Logger(),
            .Client = client,
            .SupergraphConfig = &doc,
            .ProjectName = "p",
            .Wait = [](std::chrono::seconds) { ADD_FAILURE() << "waited"; }};
  }

  WorkingTempDir dir;
  FakeControlPlane cp;
  std::shared_ptr<gql::Client> client;
  std::string failing;  // the connector whose deployment fails
};

TEST_F(Transitive, BuildsThenUpdatesEverySubgraph) {
  const SupergraphDoc supergraph = Supergraph();
  auto built = TransitiveSupergraphBuild(BuildOpts(supergraph));
  ASSERT_TRUE(built) << built.error().Message();
  // c4 deploys last, under subgraph "other".
  EXPECT_EQ(Deployed(), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
  EXPECT_EQ(cp.Requests("DeployConnectorV3")[3].variables["subgraph_name"], "other");
  ASSERT_EQ(built->size(), 2u);
  const SubgraphOutput& app = built->at("app");
  ASSERT_EQ(app.Connectors.size(), 3u);
  EXPECT_EQ(app.Connectors[1].ConnectorName, "c2");
  EXPECT_EQ(app.Connectors[1].ConnectorConfigPath, "connector/c2/connector.yaml");
  EXPECT_EQ(app.Connectors[1].Details.BuildURL->Read, "https://c2.example");
  EXPECT_EQ(app.ConnectorAuthHeaders, (std::vector<std::string>{"Bearer c1", "Bearer c2", "Bearer c3"}));

  // The env file of the flag; then a subgraph's own one when asked to prefer it.
  dir.Write("other/subgraph.yaml", dir.Read("other/subgraph.yaml") + "  envFile: .env.other\n");
  // The output's document has to be replaced by a fresh read, because the update uses the
  // SubgraphConfig in the build output, not the file.
  built->at("other").SubgraphConfig = Subgraph("other");
  const std::string links = dir.Read("app/metadata/c2.vqd");
  ASSERT_FALSE(TransitiveSupergraphUpdateTargets({.Logger = log::Logger(),
                                                  .TargetEnvFilePath = dir.At(".env.cloud"),
                                                  .UseSubgraphEnvFile = true,
                                                  .Builds = *built}));
  // app has no envFile, so the variables of its three connectors go to the flag's .env.cloud, each
  // header and URL quoted.
  EXPECT_EQ(dir.Read(".env.cloud"),
            "APP_C1_AUTHORIZATION_HEADER=\"Bearer c1\"\nAPP_C1_READ_URL=\"https://c1.example\"\n"
            "APP_C1_WRITE_URL=\"https://c1.example\"\nAPP_C2_AUTHORIZATION_HEADER=\"Bearer c2\"\n"
            "APP_C2_READ_URL=\"https://c2.example\"\nAPP_C2_WRITE_URL=\"https://c2.example\"\n"
            "APP_C3_AUTHORIZATION_HEADER=\"Bearer c3\"\nAPP_C3_READ_URL=\"https://c3.example\"\n"
            "APP_C3_WRITE_URL=\"https://c3.example\"\n");
  // other's envFile is resolved against its subgraph's directory and replaces the flag's file for
  // that subgraph.
  EXPECT_EQ(dir.Read("other/.env.other"),
            "OTHER_C4_AUTHORIZATION_HEADER=\"Bearer c4\"\nOTHER_C4_READ_URL=\"https://c4.example\"\n"
            "OTHER_C4_WRITE_URL=\"https://c4.example\"");
  // UpdateConnectorLinkSchema is left false, so the link file stays byte for byte the same.
  EXPECT_EQ(dir.Read("app/metadata/c2.vqd"), links);
}

TEST_F(Transitive, SecondOfThreeFails) {
  // c2's deploy fails: c1 was deployed, c3 is never tried, and no project file changes.
  failing = "c2";
  const auto before = Files();
  auto built = TransitiveSubgraphBuild({.Logger = log::Logger(), .Client = client, .SubgraphConfig = Subgraph("app"),
                                        .ProjectName = "p"});
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().Message().starts_with(
      "building Connector \"c2\" in Subgraph \"app\" failed: Failed to build Connector: "))
      << built.error().Message();
  EXPECT_EQ(Deployed(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(Files(), before);

  const SupergraphDoc supergraph = Supergraph();
  EXPECT_FALSE(TransitiveSupergraphBuild(BuildOpts(supergraph)));
  // The supergraph build fails at app's c2 the same way, so other's c4 is never deployed.
  EXPECT_EQ(Deployed(), (std::vector<std::string>{"c1", "c2", "c1", "c2"}));  // "other" never started
}

TEST_F(Transitive, LinkNamesAndTargetEnvFile) {
  // An entry without a link name: the validation names it before any build.
  std::string sg = dir.Read("app/subgraph.yaml");
  // Removing c2's connectorLinkName line from the app subgraph config.
  const std::string entry = "      connectorLinkName: c2\n";
  sg.erase(sg.find(entry), entry.size());
  dir.Write("app/subgraph.yaml", sg);
  Err invalid = ValidateIfConnectorLinkNamePresentForAllConnectorsSupergraph(log::Logger(), Supergraph());
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid.Message(),
            "connector with path \"connector/c2/connector.yaml\" in subgraph \"app\" does not specify "
            "\"connectorLinkName\". Set \"update-connector-link-schema\" as false to continue the build without "
            "updating DataConnectorLink schemas");
  EXPECT_FALSE(ValidateIfConnectorLinkNamePresentForAllConnectorsSubgraph(*Subgraph("other")));
  // Validation reads only local files and sends no request to the control plane.
  EXPECT_TRUE(cp.Requests().empty());

  // Without the validation the builds run, and the update stops at it.
  auto built = TransitiveSubgraphBuild({.Logger = log::Logger(), .Client = client, .SubgraphConfig = Subgraph("app"),
                                        .ProjectName = "p"});
  ASSERT_TRUE(built) << built.error().Message();
  // c1 has a link name, so the loop reaches c2, which has none.
  Err update = TransitiveSubgraphUpdateTargets({.TargetEnvFilePath = dir.At(".env.cloud"), .Build = *built});
  ASSERT_TRUE(update);
  EXPECT_EQ(update.Message(), "Connector \"c2\" does not have a connectorLinkName setup in Subgraph \"app\"");

  // No env file anywhere: refused even for a subgraph without connectors.
  SubgraphOutput none{.SubgraphConfig = Subgraph("other")};
  // No TargetEnvFilePath is given and other's config names no envFile, so there is nothing to
  // write to.
  Err noTarget = TransitiveSubgraphUpdateTargets({.UseSubgraphEnvFile = true, .Build = none});
  ASSERT_TRUE(noTarget);
  EXPECT_EQ(noTarget.Message(), "target env file not specified for Subgraph \"other\"");
}

TEST_F(Transitive, ConnectorByName) {
  // The lookup returns both the subgraph's connectors entry and the connector document read from
  // it.
  auto found = configdoc::GetConnectorByName("c3", *Subgraph("app"));
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Entry.Val.Path.Val, "connector/c3/connector.yaml");
  EXPECT_EQ(found->Connector.Val.Definition.Val.Name.Val, "c3");

  auto missing = configdoc::GetConnectorByName("c9", *Subgraph("app"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Connector \"c9\" is not part of Subgraph \"app\"");

  // A config that cannot be read ends the search, even before a match.
  testing::fs::remove(dir.At("app/connector/c1/connector.yaml"));
  auto broken = configdoc::GetConnectorByName("c3", *Subgraph("app"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("Failed to read connector config file: "))
      << broken.error().Message();
}

}  // namespace
}  // namespace qox::connector::transitive::transitive_test
