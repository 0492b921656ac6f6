// A one-subgraph build against the fake control plane.
#include "pkg/subgraph/build.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::subgraph::build_test {
namespace {

using nlohmann::json;
using namespace qox::testing;

class SubgraphBuild : public ::testing::Test {
 protected:
  // Each test gets a fresh sandbox holding the build project and a running fake control plane, and
  // the client points at its GraphQL endpoint.
  void SetUp() override {
    WriteBuildProject(box);
    cp.Start();
    auto http = qox::httpclient::PrepareZyvHttpClient("pat-subgraph-test", "", false, 10, log::Logger());
    ASSERT_TRUE(http);
    params.ZyvClient = std::make_shared<gql::Client>(cp.URL() + "/v1/graphql", "POST", *http);
    params.ProjectName = "p";
  }
  // Parses a config file from the sandbox into params, failing the test on a parse error.
  void Read(const std::string& rel) {
    auto [doc, err] = GetSubgraphConfig(box.At(rel).string());
    ASSERT_FALSE(err) << err.Message();
    params.SubgraphConfig = *doc;
  }
  // Returns the variables of the last CreateSubgraphBuild request, or a null json when none was
  // sent.
  json Vars() const {
    auto reqs = cp.Requests("CreateSubgraphBuild");
    return reqs.empty() ? json() : json::parse(reqs.back().variables.dump());
  }
  Sandbox box;
  FakeControlPlane cp;
  BuildParams params;
};

TEST_F(SubgraphBuild, SendsTheSubgraphAloneWithItsEnvVars) {
  Read("app/subgraph.yaml");
  params.OverrideEnvVars = {{"URL", "http://override"}};
  BuildResult r = Build(params);
  ASSERT_FALSE(r.Error) << r.Error.Message();
  json vars = Vars();
  // The document holds the one subgraph, as a supergraph build writes it.
  json md = json::parse(vars["metadata"].get<std::string>());
  // The document must equal the second subgraph of the full project's build JSON, under version
  // v2.
  EXPECT_EQ(md, (json{{"version", "v2"}, {"subgraphs", {json::parse(kBuildProjectJSON)["subgraphs"][1]}}}));
  EXPECT_NE(vars["metadata"].get<std::string>().find(R"(first \u003c\u0026\u003e)"), std::string::npos);
  vars.erase("metadata");
  // The override of URL reaches the request under the mapped name APP_URL, and an empty
  // description is still sent.
  json want = {
      {"subgraph", "app"},
      {"project", "p"},
      {"envs",
       {{"subgraph_environment_variables",
         {{{"environment_variables", {{"APP_URL", "http://override"}}}, {"subgraph", "app"}}}},
        {"supergraph_environment_variables", json::object()}}},
      {"description", ""},
  };
  EXPECT_EQ(vars, want);
  EXPECT_EQ(r.Resp.SubgraphName, "app");
  EXPECT_EQ(r.Resp.SubgraphBuildVersion, "a9b8c7d6e5");
  EXPECT_EQ(r.Resp.Warnings, std::vector<std::string>{"ObjectType is deprecated; use the newer version"});

  // No env mapping: an empty map for the subgraph.
  Read("globals/subgraph.yaml");
  // The same params are reused, so the earlier override vars are still set; with no mapping, none
  // of them reach the request.
  ASSERT_FALSE(Build(params).Error);
  EXPECT_EQ(Vars()["envs"]["subgraph_environment_variables"][0]["environment_variables"], json::object());
}

TEST_F(SubgraphBuild, Failures) {
  struct Case {
    std::string name;
    std::string config;  // app/subgraph.yaml, "" to keep it
    CannedResponse answer;
    std::string want;
  };
  const std::string path = box.At("app/subgraph.yaml").string();
  Case cases[] = {
      {"no include path", "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  includePaths: []\n",
       CannedResponse::Data("{}"), "At least 1 includePath must be specified for Subgraph app in file " + path},
      {"missing env source",
       "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  includePaths: [metadata]\n"
       "  envMapping:\n    X:\n      fromEnv: NOPE\n",
       CannedResponse::Data("{}"), "env var \"NOPE\" is not provided"},
      {"null result", "", CannedResponse::Data(R"({"qoxCreateSubgraphBuild":null})"),
       "Invalid Subgraph build response"},
      {"request failed", "", CannedResponse::Errors({{.message = "operation not allowed"}}),
       "Failed to build Subgraph: Project \"p\" not found on Trelvo QOX"},
  };
  // Kept so that cases with an empty config restore the file a previous case overwrote.
  const std::string original = box.ReadFile("app/subgraph.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.WriteFile("app/subgraph.yaml", c.config.empty() ? original : c.config);
    Read("app/subgraph.yaml");
    cp.On("CreateSubgraphBuild", c.answer);
    // Counted before each case because requests pile up across cases.
    size_t before = cp.Requests("CreateSubgraphBuild").size();
    BuildResult r = Build(params);
    ASSERT_TRUE(r.Error);
    // The request-failed case shows the API error replaced by a project-not-found message that
    // names the project.
    EXPECT_EQ(r.Error.Message(), c.want);
    // Cases with their own config fail before any request is sent; only those keeping the original
    // reach the control plane, once each.
    EXPECT_EQ(cp.Requests("CreateSubgraphBuild").size(), before + (c.config.empty() ? 1 : 0));
  }
}

}  // namespace
}  // namespace qox::subgraph::build_test
