// `connector build` in-process, in a project whose connector and link were
// made by `connector init`; the control plane, the package storage and the
// upload storage on loopback fakes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/archives.h"
#include "tests/support/connector_project.h"
#include "tests/support/in_process.h"

namespace qox::commands::connector::build::build_test {
namespace {

using namespace qox::testing;
using nlohmann::json;

// The build ID the fake control plane answers with; the tests check requests, log lines and
// printed output against it.
const std::string kBuildID = ConnectorProject::kBuildID;

// Each test gets a fresh sandbox logged in with a token, a started fake control plane and a
// project made by `connector init`; the fixture aliases that project's upload storage.
class ConnectorBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Disables the update notice so it adds nothing to the runs' output.
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    cp.Start();
    // The CLI in the sandbox reaches the fake control plane through the variables the fake
    // exposes.
    box.env.merge(cp.Env());
    CallResult login = Call(box, {"auth", "login", "--pat", "tok-1"});
    ASSERT_FALSE(login.error) << login.err;
    // Stops SetUp if the project's own assertions failed, so no test runs on a half-made project.
    ASSERT_NO_FATAL_FAILURE(project.Init(box, cp));
  }
  // The operations asked for since the mark.
  std::vector<std::string> OpsSince(size_t mark) const {
    std::vector<std::string> out;
    auto all = cp.Requests();
    // Tests note the request count as a mark before a call, so only that call's operations are
    // compared, in the order they were asked for.
    for (size_t i = mark; i < all.size(); ++i) out.push_back(all[i].operationName);
    return out;
  }
  CallResult Create(std::vector<std::string> extra) {
    // Every create uses the connector config made by init, in project p; extra flags are appended
    // after these.
    std::vector<std::string> args = {"connector", "build", "create", "--connector", "app/connector/mydb/connector.yaml",
                                     "--project", "p"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Call(box, args);
  }

  Sandbox box;
  FakeControlPlane cp;
  ConnectorProject project;
  // A reference into the project, so the tests reach the fake storage by a short name.
  FakeUploadServer& storage = project.storage;
};

TEST_F(ConnectorBuild, CreateUploadsDeploysAndPrints) {
  // The tar list below shows .env.local left out, while .env.example is taken in by the negation
  // appended to .qoxignore.
  box.WriteFile("app/connector/mydb/.env.local", "SECRET=1\n");
  box.WriteFile("app/connector/mydb/.env.example", "SECRET=\n");
  box.WriteFile("app/connector/mydb/.qoxignore", box.ReadFile("app/connector/mydb/.qoxignore") + "!.env.example\n");

  // The mark lets OpsSince see just this build's four operations: subgraph lookup, upload slot,
  // deploy, deployment poll.
  size_t mark = cp.Requests().size();
  CallResult r = Create({"--env-file", ".env"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(OpsSince(mark), (std::vector<std::string>{"DescribeSubgraph", "GetFileUploadURLV2", "DeployConnectorV3",
                                                      "GetConnectorDeployment"}));
  // The subgraph name comes from the connector config, the project from --project.
  EXPECT_EQ(cp.Requests("DescribeSubgraph").back().variables.dump(), R"({"projectName":"p","subgraph":"app"})");

  ASSERT_EQ(storage.Puts().size(), 1u);
  const RecordedPut put = storage.Puts()[0];
  EXPECT_EQ(put.path, "/upload/ctx.tar.gz");
  EXPECT_FALSE(put.HasHeader("Authorization"));  // another origin than the control plane
  EXPECT_FALSE(put.HasHeader("Content-Type"));
  EXPECT_EQ(put.Header("X-Client-Name"), "qox-cli");
  const json slot = cp.Requests("GetFileUploadURLV2").back().variables;
  // The slot is asked for with the hash of the exact bytes uploaded afterwards; the second run
  // below compares against it.
  EXPECT_EQ(slot["content_hash"], Sha256Hex(put.body));
  EXPECT_EQ(slot["project_name"], "p");
  EXPECT_EQ(TarGzNames(put.body), (std::vector<std::string>{".env.example", ".qoxignore", ".trelvo-connector/Dockerfile",
                                                         ".trelvo-connector/connector-metadata.yaml", "connector.yaml"}));

  const json deploy = cp.Requests("DeployConnectorV3").back().variables;
  EXPECT_EQ(deploy["project_name"], "p");
  EXPECT_EQ(deploy["subgraph_name"], "app");
  EXPECT_EQ(deploy["connector_name"], "mydb");
  EXPECT_EQ(deploy["connector_slug"], "trelvo/postgres:v1.4.2");
  ASSERT_EQ(deploy["configurations"].size(), 1u);
  const json& config = deploy["configurations"][0];
  // The file ID from the storage's slot answer ties the deployment to the upload.
  EXPECT_EQ(config["build_context_file_id"], FakeUploadServer::kFileID);
  // With no regionConfiguration in the config, one configuration is sent, with null region and
  // mode.
  EXPECT_TRUE(config["region"].is_null());
  EXPECT_TRUE(config["mode"].is_null());
  // The platform's own variables are not sent; the service token comes from the env file.
  json env = config["environment_variables"];
  EXPECT_EQ(env["CONNECTION_URI"], "postgresql://db");
  EXPECT_FALSE(env.contains("OTEL_SERVICE_NAME"));
  EXPECT_FALSE(env.contains("OTEL_EXPORTER_OTLP_ENDPOINT"));
  EXPECT_FALSE(env.contains("TRELVO_CONNECTOR_PORT"));
  EXPECT_NE(env["TRELVO_SERVICE_TOKEN_SECRET"], "");
  EXPECT_EQ(cp.Requests("GetConnectorDeployment").back().variables.dump(), R"({"deployment_id":")" + kBuildID + "\"}");

  // The table pads each label to a fixed width, so these substrings check the layout too.
  EXPECT_TRUE(Has(r.out, "| ConnectorBuild Id        | " + kBuildID + " |\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "| ConnectorBuild Read URL  | https://mydb-read.example.app")) << r.out;
  EXPECT_TRUE(Has(r.out, "| Authorization Header     | Bearer fake-connector-token ")) << r.out;
  // Progress and success messages go to the log on stderr at info level, not to stdout.
  EXPECT_EQ(LevelOf(r.err, "ConnectorBuild created with ID \"" + kBuildID + "\""), "info") << r.err;
  EXPECT_EQ(LevelOf(r.err, "ConnectorBuild deployed successfully"), "info");

  // Again on unchanged files, without the env file: the same hash, and the
  // service token left to the control plane.
  CallResult again = Create({"--out", "JSON"});
  ASSERT_FALSE(again.error) << again.err;
  // Unchanged files give the same hash, so packing the context gives the same bytes each time.
  EXPECT_EQ(cp.Requests("GetFileUploadURLV2").back().variables["content_hash"], slot["content_hash"]);
  EXPECT_EQ(cp.Requests("DeployConnectorV3").back().variables["configurations"][0]["environment_variables"],
            json::parse(R"({"TRELVO_SERVICE_TOKEN_SECRET":""})"));
  EXPECT_TRUE(Has(again.err, "can be secured by setting a secret")) << again.err;
  // The JSON result carries the auth header, the build ID and both the read and the write URLs.
  EXPECT_EQ(json::parse(again.out),
            json::parse(R"({"authorization_header":"Bearer fake-connector-token","build_id":")" + kBuildID +
                        R"(","build_url":{"readWriteUrls":{"read":{"value":"https://mydb-read.example.app"},)"
                        R"("write":{"value":"https://mydb-write.example.app"}}}})"));
  EXPECT_FALSE(Has(again.out, "Creating"));  // progress goes to the log
}

TEST_F(ConnectorBuild, CreateVariations) {
  // No upload address: nothing is uploaded.
  cp.OnData("GetFileUploadURLV2", storage.SlotAnswer(""));
  // An empty upload path in the slot answer means no PUT, yet the deployment still uses the slot's
  // file ID.
  CallResult r = Create({});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_TRUE(storage.Puts().empty());
  EXPECT_EQ(cp.Requests("DeployConnectorV3").back().variables["configurations"][0]["build_context_file_id"],
            FakeUploadServer::kFileID);

  // A refused upload ends the build before the deployment.
  cp.OnData("GetFileUploadURLV2", storage.SlotAnswer("/upload/ctx.tar.gz"));
  // A 500 from storage ends the run with the status in the error; the one PUT was tried and no
  // deployment followed.
  storage.SetStatus(500);
  size_t deploys = cp.Requests("DeployConnectorV3").size();
  r = Create({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "Failed building Connector: Failed to upload build context: upload not successful- "
                               "status: 500 Internal Server Error");
  EXPECT_EQ(storage.Puts().size(), 1u);
  EXPECT_EQ(cp.Requests("DeployConnectorV3").size(), deploys);
  // Restored so the later cases upload normally.
  storage.SetStatus(200);

  // Two regions: two configurations.
  const std::string config = box.ReadFile("app/connector/mydb/connector.yaml");
  // Appends two regions to the config; the second has no mode, which is sent as null.
  box.WriteFile("app/connector/mydb/connector.yaml",
                config + "  regionConfiguration:\n    - region: eu\n      mode: ReadOnly\n    - region: us\n");
  r = Create({});
  ASSERT_FALSE(r.error) << r.err;
  const json configs = cp.Requests("DeployConnectorV3").back().variables["configurations"];
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0]["region"], "eu");
  EXPECT_EQ(configs[0]["mode"], "ReadOnly");
  EXPECT_EQ(configs[1]["region"], "us");
  EXPECT_TRUE(configs[1]["mode"].is_null());
  // The original config is put back for the remaining cases.
  box.WriteFile("app/connector/mydb/connector.yaml", config);

  // A link in the context: refused before anything is offered or sent.
  std::filesystem::create_symlink("/etc", box.At("app/connector/mydb/etc"));
  size_t mark = cp.Requests().size(), puts = storage.Puts().size();
  r = Create({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(),
            "Failed building Connector: Unable to tar build context dir: unable to retrieve files in build directory: "
            "\"etc\" is not a regular file, exclude it in .qoxignore");
  EXPECT_EQ(OpsSince(mark), std::vector<std::string>{"DescribeSubgraph"});
  EXPECT_EQ(storage.Puts().size(), puts);

  // A subgraph the project does not have.
  cp.OnData("DescribeSubgraph", R"({"qox_subgraph":[]})");
  r = Create({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "Failed building Connector: Subgraph \"app\" not found in Project \"p\"");
}

TEST_F(ConnectorBuild, CreateUpdatesTargets) {
  const std::string link = box.ReadFile("app/metadata/mydb.vqd");
  const std::string subgraph = box.ReadFile("app/subgraph.yaml");
  // The target env file starts with an unrelated line, which must survive the update.
  box.WriteFile(".env.cloud", "OTHER=1\n");
  // Three flags given as name-value pairs, at indices 0-1, 2-3 and 4-5.
  const std::vector<std::string> targets = {"--target-subgraph", "app/subgraph.yaml", "--target-connector-link", "mydb",
                                            "--target-env-file", ".env.cloud"};

  // Two of the three: refused before any request.
  size_t mark = cp.Requests().size();
  // Each drop is a flag's 1-based position; erasing [drop-1, drop+1) removes that flag and its
  // value, e.g. drop 3 erases indices 2 and 3, leaving the subgraph and env file flags.
  for (size_t drop : {1u, 3u, 5u}) {
    std::vector<std::string> two = targets;
    two.erase(two.begin() + drop - 1, two.begin() + drop + 1);
    CallResult r = Create(two);
    ASSERT_TRUE(r.error) << drop;
    // The flags-required-together check rejects the line before RunE, so no request is made.
    EXPECT_TRUE(Has(r.error.Message(), "if any flags in the group")) << r.error.Message();
  }
  EXPECT_EQ(OpsSince(mark), std::vector<std::string>{});

  CallResult r = Create(targets);
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(box.ReadFile("app/metadata/mydb.vqd"), link);  // its values come from the env vars
  EXPECT_EQ(box.ReadFile("app/subgraph.yaml"), subgraph);
  // The build's env lines are appended after the existing content, ending in a newline.
  EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n" + ConnectorProject::EnvLines() + "\n");
  // Without --update-connector-link-schema the link file is left as it was and reported as up to
  // date.
  EXPECT_EQ(LevelOf(r.err, "DataConnectorLink \"mydb\" already upto date"), "info") << r.err;

  // With the schema flag, the link gains the built connector's collections and keeps reading its
  // URL from the env.
  std::vector<std::string> withSchema = targets;
  withSchema.push_back("--update-connector-link-schema");
  r = Create(withSchema);
  ASSERT_FALSE(r.error) << r.err;
  const std::string updated = box.ReadFile("app/metadata/mydb.vqd");
  EXPECT_TRUE(Has(updated, "            collections:\n                - name: users\n")) << updated;
  EXPECT_TRUE(Has(updated, "                valueFromEnv: APP_MYDB_READ_URL\n")) << updated;

  // A link the subgraph does not have: refused before the build.
  mark = cp.Requests().size();
  std::vector<std::string> wrong = targets;
  // Index 3 is the link name's value; an unknown link fails while the targets are read, before the
  // build.
  wrong[3] = "nope";
  r = Create(wrong);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(Has(r.error.Message(), "Unable to find DataConnectorLink \"nope\"")) << r.error.Message();
  EXPECT_EQ(OpsSince(mark), std::vector<std::string>{});
}

// A build that updates its targets reads them, and writes them once the
// build is deployed, under the project's lock: while another run holds it,
// the command fails at once, naming it, before any request (no build is
// made whose targets would not follow), and the targets stay as they were.
TEST_F(ConnectorBuild, AnotherRunsLockStopsATargetedBuildBeforeAnyRequest) {
  const std::string link = box.ReadFile("app/metadata/mydb.vqd");
  box.WriteFile(".env.cloud", "OTHER=1\n");
  // Takes the project's lock file with a non-blocking exclusive flock in this process, as another
  // run would.
  const int held = ::open(box.At(".qox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_TRUE(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
  const size_t mark = cp.Requests().size();
  CallResult r = Create({"--target-subgraph", "app/subgraph.yaml", "--target-connector-link", "mydb",
                         "--target-env-file", ".env.cloud", "--update-connector-link-schema"});
  ::close(held);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(Has(r.error.Message(), "another qox run is changing the project (it holds")) << r.error.Message();
  // Not even the subgraph lookup is sent: the lock is taken before the build starts.
  EXPECT_EQ(OpsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(box.ReadFile("app/metadata/mydb.vqd"), link);
  EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n");
}

TEST_F(ConnectorBuild, Delete) {
  CallResult r = Call(box, {"connector", "build", "delete", kBuildID});
  ASSERT_FALSE(r.error) << r.err;
  ASSERT_EQ(cp.Requests("DeleteConnectorBuild").size(), 1u);
  // The build ID is sent as buildId exactly as given.
  EXPECT_EQ(cp.Requests("DeleteConnectorBuild")[0].variables.dump(), R"({"buildId":")" + kBuildID + "\"}");
  EXPECT_EQ(LevelOf(r.err, "ConnectorBuild with ID \"" + kBuildID + "\" deleted successfully"), "info") << r.err;

  // A malformed ID, no argument and two arguments all fail; the two wrong argument counts give the
  // usage message, while the malformed ID fails when it is parsed as a UUID.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"not-a-uuid"}, {}, {kBuildID, kBuildID}}) {
    std::vector<std::string> line = {"connector", "build", "delete"};
    line.insert(line.end(), args.begin(), args.end());
    CallResult bad = Call(box, line);
    ASSERT_TRUE(bad.error);
    if (args.size() != 1) {
      EXPECT_EQ(bad.error.Message(),
                "Expected 1 argument \"connector-build-id\"; usage \"qox connector build delete <connector-build-id>\"");
    }
  }
  // Still one: none of the bad lines reached the control plane.
  EXPECT_EQ(cp.Requests("DeleteConnectorBuild").size(), 1u);

  // A GraphQL error from the server is wrapped with the build ID and keeps the server's message.
  cp.On("DeleteConnectorBuild", CannedResponse::Errors({{.message = "no such deployment"}}));
  r = Call(box, {"connector", "build", "delete", kBuildID});
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(Has(r.error.Message(), "Failed to delete ConnectorBuild with ID \"" + kBuildID + "\": ")) << r.error.Message();
  EXPECT_TRUE(Has(r.error.Message(), "no such deployment")) << r.error.Message();
}

// In a sandbox never logged in, both commands fail with the same message from their login check.
TEST(ConnectorBuildLogin, EveryCommandNeedsAToken) {
  Sandbox box;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"connector", "build", "create", "--connector", "x.yaml"},
           {"connector", "build", "delete", kBuildID},
       }) {
    CallResult r = Call(box, args);
    ASSERT_TRUE(r.error) << args[2];
    EXPECT_EQ(r.error.Message(), "Not logged in. Run `qox auth login` to log in to Trelvo QOX") << args[2];
  }
}

}  // namespace
}  // namespace qox::commands::connector::build::build_test
