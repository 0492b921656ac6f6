// The `subgraph build` commands on the built binary against the fake control
// plane: the login check, listings and details with their formats, and apply
// on the hosted and on a self-hosted data plane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::testing::subgraph_build_test {
namespace {

// Each test gets a new fixture: a sandbox whose environment points at the fake control plane and
// is logged in with a token, so a test only sets the answers it needs and reads back the requests.
class SubgraphBuilds : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.Start();
    box.env.merge(cp.Env());
    // A non-blank token passes the login check; ABlankTokenIsRefusedBeforeAnyRequest overwrites it
    // to test the failing case.
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // The time zone fixes how times are shown: 2024-05-01T10:00:00.5Z is UTC, and UTC+5:30 turns
    // it into 15:30:00 IST in the table.
    box.env["TZ"] = "Asia/Kolkata";
  }
  // Adds "subgraph build" to the front of every call, so {"get", "-p", "p"} runs `qox subgraph
  // build get -p p`.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"subgraph", "build"});
    return box.Run(args);
  }

  Sandbox box;
  FakeControlPlane cp;
};

// A token of spaces counts as no token. The zero request count afterwards shows that the check
// happens before anything is sent.
TEST_F(SubgraphBuilds, ABlankTokenIsRefusedBeforeAnyRequest) {
  box.env["TRELVO_QOX_PAT"] = "  ";
  for (const auto& args : {std::vector<std::string>{"get", "-p", "p"}, std::vector<std::string>{"apply", "v", "-p", "p"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Messages(r.err), "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n") << r.err;
  }
  EXPECT_EQ(cp.Requests().size(), 0u);
}

TEST_F(SubgraphBuilds, ListingAndDetails) {
  // The first build has a null description and a fractional second, to show how both are printed
  // in each format.
  cp.OnData("ListSubgraphBuildsByProjectName",
            R"({"builds":[{"version":"s1","description":null,"created_at":"2024-05-01T10:00:00.5Z",)"
            R"("subgraph":{"name":"app"}},{"version":"s0","description":"first","created_at":"2024-04-30T10:00:00Z",)"
            R"("subgraph":{"name":"app"}}]})");
  RunResult table = Run({"get", "-p", "p"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(Has(table.out, "BUILD VERSION | SUBGRAPH | DESCRIPTION |          CREATED AT")) << table.out;
  EXPECT_TRUE(Has(table.out, "| s1            | app      |             | Wed, 01 May 2024 15:30:00 IST |")) << table.out;

  // YAML keeps created_at as the server sent it, without the time zone change, and shows the null
  // description as "". The output ends with an empty line.
  RunResult yaml = Run({"get", "-p", "p", "--out", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_EQ(yaml.out,
            "-   version: s1\n    description: \"\"\n    subgraph: app\n    created_at: 2024-05-01T10:00:00.5Z\n"
            "-   version: s0\n    description: first\n    subgraph: app\n    created_at: 2024-04-30T10:00:00Z\n\n");

  // An empty list prints nothing on stdout and only logs at info level, but JSON output still
  // prints an empty array.
  cp.OnData("ListSubgraphBuildsByProjectName", R"({"builds":[]})");
  RunResult none = Run({"get", "-p", "p"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(LevelOf(none.err, "No SubgraphBuild found for Project \"p\""), "info") << none.err;
  EXPECT_EQ(Run({"get", "-p", "p", "--out", "json"}).out, "[]\n");

  cp.OnData("GetSubgraphBuildVersionDetails",
            R"({"qox_subgraph_build":[{"created_at":"2024-05-01T10:00:00.5Z","description":null,"version":"s1",)"
            R"("subgraph":{"name":"app"}}]})");
  const std::string details =
      "+---------------+-------------------------------+\n| Subgraph      | app                           |\n"
      "+---------------+-------------------------------+\n| Build Version | s1                            |\n"
      "+---------------+-------------------------------+\n| Created At    | Wed, 01 May 2024 15:30:00 IST |\n"
      "+---------------+-------------------------------+\n";
  // Giving a version switches to the details query, which sends both projectName and version. Its
  // table has no description row.
  RunResult one = Run({"get", "s1", "-p", "p"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, details);
  EXPECT_EQ(cp.Requests("GetSubgraphBuildVersionDetails").back().variables.dump(),
            R"({"projectName":"p","version":"s1"})");
  // CSV is refused for a single build: it logs an error and prints the same table as the default
  // format.
  RunResult csv = Run({"get", "s1", "-p", "p", "--out", "csv"});
  EXPECT_EQ(csv.out, details);
  EXPECT_EQ(LevelOf(csv.err, "Invalid output format, defaulting to table."), "error") << csv.err;
  RunResult json = Run({"get", "s1", "-p", "p", "--out", "json"});
  EXPECT_EQ(json.out, "{\n  \"version\": \"s1\",\n  \"description\": \"\",\n  \"created_at\": \"2024-05-01T10:00:00.5Z\",\n"
                      "  \"subgraph\": \"app\"\n}\n");

  // Only one version is allowed, and two positional arguments end with status 1.
  RunResult tooMany = Run({"get", "a", "b", "-p", "p"});
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_EQ(Messages(tooMany.err), "Too many args. Only one subgraph-build-version can be specified at a time\n");
}

TEST_F(SubgraphBuilds, Apply) {
  // The data plane's kind comes from the context when no flag says it.
  box.WriteFile("trelvo.yaml", "version: v3\n");
  // The context names project p, so apply works without -p and still sends project "p".
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                "      project: p\n");
  RunResult hosted = Run({"apply", "s1"});
  ASSERT_EQ(hosted.status, 0) << hosted.err;
  EXPECT_EQ(cp.Requests("ApplySubgraphBuild").back().variables.dump(), R"({"project":"p","buildVersion":"s1"})");
  // The supergraph build that the apply made, not the subgraph build.
  EXPECT_EQ(hosted.out,
            "+---------------+-------------------------------------------+\n"
            "| Build Version | f2a1b3c4d5                                |\n"
            "+---------------+-------------------------------------------+\n"
            "| API URL       | https://pet-lion-2649.example.app/graphql |\n"
            "+---------------+-------------------------------------------+\n");
  // The hosted apply prints only the supergraph build on stdout and logs no message saying it was
  // applied.
  EXPECT_FALSE(Has(Messages(hosted.err), "applied")) << hosted.err;
  // The format name is matched without regard to case, so "YAML" gives YAML output.
  RunResult hostedYAML = Run({"apply", "s1", "-p", "p", "--out", "YAML"});
  EXPECT_EQ(hostedYAML.out, "build_version: f2a1b3c4d5\napi_url: https://pet-lion-2649.example.app/graphql\n\n");

  // The self-hosted apply uses a different mutation, whose variables have snake_case names.
  cp.OnData("ApplySubgraphForSelfHosted",
            R"({"qoxApplySubgraphForSelfHostedDataPlane":{"subgraph_build_version":"s1",)"
            R"("supergraph_build_version":"f2a1b3c4d5","control_plane_key":"b2JzLmV4YW1wbGU="}})");
  RunResult self = Run({"apply", "s1", "-p", "p", "--self-hosted-data-plane", "--out", "json"});
  ASSERT_EQ(self.status, 0) << self.err;
  EXPECT_EQ(self.out, "{\n  \"build_version\": \"f2a1b3c4d5\",\n  \"observability_hostname\": \"obs.example\",\n"
                      "  \"subgraph_build_version\": \"s1\"\n}\n");
  EXPECT_EQ(cp.Requests("ApplySubgraphForSelfHosted").back().variables.dump(),
            R"({"project_name":"p","subgraph_build_version":"s1"})");

  // A GraphQL error ends the run with status 1 and nothing on stdout. The message shows the error
  // quoted, with "input: " in front and a trailing newline, escaped.
  cp.On("ApplySubgraphBuild", CannedResponse::Errors({{.message = "build \"s9\" not found"}}));
  RunResult failed = Run({"apply", "s9", "-p", "p"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(Has(Messages(failed.err), "Failed to apply Subgraph build: \"input: build \\\"s9\\\" not found\\n\"\n"))
      << failed.err;

  // With no version given, apply names the missing argument and shows its usage.
  RunResult noArg = Run({"apply", "-p", "p"});
  EXPECT_EQ(Messages(noArg.err),
            "Expected 1 argument \"subgraph-build-version\"; usage \"qox subgraph build apply <subgraph-build-version>\"\n");
}

}  // namespace
}  // namespace qox::testing::subgraph_build_test
