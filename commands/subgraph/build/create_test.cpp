// `subgraph build create` in-process against the fake control plane: the
// request, the output forms, self-hosted projects and the connector step.
#include "commands/subgraph/build/create.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/context/execution_context.h"
#include "tests/support/build_project.h"
#include "tests/support/connector_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/in_process.h"

namespace qox::commands::subgraph::build::create_test {
namespace {

using nlohmann::json;
using namespace qox::testing;

// Each test gets a fresh sandbox holding the build project and a started fake control plane. The
// control plane's settings, a token and a user id are put in the command's environment, and the
// update notice is turned off.
class CreateSubgraphBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBuildProject(box);
    cp.Start();
    box.env.merge(cp.Env());
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  }
  // Every call names app/subgraph.yaml as the subgraph, so requests carry the subgraph "app". The
  // extra flags are appended after that.
  CallResult Create(std::vector<std::string> extra) {
    std::vector<std::string> args{"subgraph", "build", "create", "--subgraph", "app/subgraph.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Call(box, args);
  }
  // The fake keeps every request since SetUp, so the names from all runs in one test are listed
  // together, in the order they arrived.
  std::vector<std::string> Operations() const {
    std::vector<std::string> ops;
    for (const auto& r : cp.Requests()) ops.push_back(r.operationName);
    return ops;
  }
  Sandbox box;
  FakeControlPlane cp;
};

// With --no-build-connectors the only request is CreateSubgraphBuild. The build version that the
// fake answers with shows up in every output form.
TEST_F(CreateSubgraphBuild, RequestAndOutputForms) {
  CallResult r = Create({"--project", "p", "--no-build-connectors"});
  ASSERT_FALSE(r.error) << r.err;
  ASSERT_EQ(Operations(), std::vector<std::string>{"CreateSubgraphBuild"});
  // The variables are re-parsed from their dump so they can be compared as plain JSON values.
  json vars = json::parse(cp.Requests("CreateSubgraphBuild")[0].variables.dump());
  // No --description was given, so an empty string is sent.
  EXPECT_EQ(vars["description"], "");
  EXPECT_EQ(vars["subgraph"], "app");
  EXPECT_EQ(vars["project"], "p");
  // There are no supergraph variables. The first subgraph entry holds the one variable the build
  // project provides.
  EXPECT_EQ(vars["envs"]["supergraph_environment_variables"], json::object());
  EXPECT_EQ(vars["envs"]["subgraph_environment_variables"][0]["environment_variables"],
            (json{{"APP_URL", "http://localhost:8080"}}));
  EXPECT_NE(r.out.find("Build Version"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a9b8c7d6e5"), std::string::npos) << r.out;
  EXPECT_NE(Messages(r.err).find("ObjectType is deprecated; use the newer version\n"), std::string::npos) << r.err;

  // A case with an empty out means table output is expected, checked loosely, together with the
  // warning line in errLine.
  struct Case {
    std::string format;
    std::string out;  // "" for the table
    std::string errLine;
  };
  // The format names are matched in any case ("YAML" is accepted). "xml" is unknown, so it falls
  // back to the table with a warning.
  Case cases[] = {
      {"YAML", "subgraphname: app\nsubgraphbuildversion: a9b8c7d6e5\n\n", ""},
      {"json", "{\n  \"SubgraphName\": \"app\",\n  \"SubgraphBuildVersion\": \"a9b8c7d6e5\"\n}\n", ""},
      {"xml", "", "Invalid output format, defaulting to table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    r = Create({"--project", "p", "--no-build-connectors", "--out", c.format});
    ASSERT_FALSE(r.error) << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_NE(r.out.find("Subgraph"), std::string::npos) << r.out;
      EXPECT_NE(Messages(r.err).find(c.errLine), std::string::npos) << r.err;
    }
  }
}

TEST_F(CreateSubgraphBuild, ConnectorStepAndSelfHosted) {
  // The connector step, with no connectors: the subgraph's own env file is the target.
  CallResult r = Create({"--project", "p"});
  ASSERT_FALSE(r.error) << r.err;
  // The connector step is on, but with no connectors it sends no connector operations before the
  // build request.
  EXPECT_EQ(Operations(), std::vector<std::string>{"CreateSubgraphBuild"});

  // A self-hosted project builds no connectors and makes the same request.
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                "      project: p\n      selfHostedDataPlane: true\n");
  // No --project flag is given here, so the project and the self-hosted setting both come from the
  // context file just written.
  r = Create({});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(Operations(), (std::vector<std::string>{"CreateSubgraphBuild", "CreateSubgraphBuild"}));
  // The second build request takes "p" from the context.
  EXPECT_EQ(cp.Requests("CreateSubgraphBuild")[1].variables["project"], "p");

  // A bad --env item is reported as it is.
  r = Create({"--no-build-connectors", "-e", "NOEQUALS"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "unable to parse env var \"NOEQUALS\"");
}

// A subgraph with one connector made by `connector init`.
class CreateSubgraphBuildWithConnectors : public ConnectorProjectTest {
 protected:
  // The operations requested by one run of the command.
  std::vector<std::string> Run(CallResult& r) {
    // Only the requests added after this mark are returned, so each call of Run sees just its own
    // run's operations.
    size_t mark = cp.Requests().size();
    r = Call(box, {"subgraph", "build", "create", "--project", "p"});
    return OpsSince(mark);
  }
};

TEST_F(CreateSubgraphBuildWithConnectors, ConnectorsBuiltThenTheSubgraph) {
  // No target env file anywhere: the connector is built, nothing is written
  // and no subgraph build is asked for.
  Context("");
  CallResult r;
  // The connector is uploaded, deployed and polled before the missing target env file stops the
  // run. Neither .env.cloud nor the connector's link file is changed.
  EXPECT_EQ(Run(r), (std::vector<std::string>{"DescribeSubgraph", "GetFileUploadURLV2", "DeployConnectorV3",
                                              "GetConnectorDeployment"}));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "target env file not specified for Subgraph \"app\"");
  EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n");
  EXPECT_EQ(box.ReadFile("app/metadata/mydb.vqd"), link);

  // A failed deployment ends the command before the subgraph build.
  Context("      cloudEnvFile: ../.env.cloud\n");
  // A status of deploy_failed ends the run at the poll, so no CreateSubgraphBuild follows and the
  // env file stays untouched.
  cp.OnData("GetConnectorDeployment", R"({"connector_deployment_by_pk":{"id":")" + ConnectorProject::kBuildID +
                                          R"(","created_at":"2024-03-05T14:07:00Z","status":"deploy_failed"}})");
  EXPECT_EQ(Run(r).back(), "GetConnectorDeployment");
  ASSERT_TRUE(r.error);
  EXPECT_NE(LastMessage(r.err).find("building Connector \"mydb\" in Subgraph \"app\" failed: Failed to deploy"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n");

  // With a successful deployment the whole sequence runs, ending in the subgraph build request.
  cp.OnData("GetConnectorDeployment", ConnectorProject::DeploymentAnswer());
  EXPECT_EQ(Run(r), (std::vector<std::string>{"DescribeSubgraph", "GetFileUploadURLV2", "DeployConnectorV3",
                                              "GetConnectorDeployment", "CreateSubgraphBuild"}));
  ASSERT_FALSE(r.error) << r.err;
  // The count covers the uploads of all three runs in this test.
  EXPECT_EQ(project.storage.Puts().size(), 3u);
  // The connector's variables are appended after the existing line.
  EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n" + ConnectorProject::EnvLines() + "\n");
  // The build request carries the three connector variables just written to the target env file.
  EXPECT_EQ(json::parse(cp.Requests("CreateSubgraphBuild").back().variables.dump())["envs"]
                ["subgraph_environment_variables"][0]["environment_variables"],
            (json{{"APP_MYDB_AUTHORIZATION_HEADER", ConnectorProject::kAuthHeader},
                  {"APP_MYDB_READ_URL", ConnectorProject::kReadURL},
                  {"APP_MYDB_WRITE_URL", ConnectorProject::kWriteURL}}));
}

// Each listed flag combination is refused before the run function is called. Dropping the first
// flag of a combination makes it acceptable.
TEST(CreateSubgraphBuildFlags, RefusedPairs) {
  const std::vector<std::vector<std::string>> refused = {
      {"--no-build-connectors", "--update-connector-link-schema"},
      {"--no-build-connectors", "--target-env-file", "t.env"},
      {"--self-hosted-data-plane", "--no-build-connectors"},
      {"--self-hosted-data-plane", "--target-env-file", "t.env"},
      {"--self-hosted-data-plane", "--update-connector-link-schema"},
      {"--ci", "--context", "c"},
  };
  auto run = [](const std::vector<std::string>& extra, bool& ran) {
    std::vector<std::string> args{"subgraph", "build", "create"};
    args.insert(args.end(), extra.begin(), extra.end());
    return CallWith({"subgraph", "build", "create"},
                    [&](qox::context::ExecutionContext& ec) {
                      // A token in the global config keeps the command from failing for lack of
                      // credentials.
                      ec.Settings.GlobalConfig.emplace();
                      ec.Settings.GlobalConfig->PAT = "token-1234";
                      // runF stands in for runCreate. It records that it ran and returns success.
                      return NewCmdCreate(ec, [&](const CreateOptions&) {
                        ran = true;
                        return Err();
                      });
                    },
                    args);
  };
  for (const auto& extra : refused) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    bool ran = false;
    EXPECT_TRUE(run(extra, ran).error);
    EXPECT_FALSE(ran);
    // Without its first flag the rest is accepted.
    EXPECT_FALSE(run(std::vector<std::string>(extra.begin() + 1, extra.end()), ran).error);
    EXPECT_TRUE(ran);
  }
}

}  // namespace
}  // namespace qox::commands::subgraph::build::create_test
