// Cloud, compose and self-hosted builds against the fake control plane: the
// variables sent, the result made of the answer, and what reaches the disk.
#include "pkg/supergraph/cloud_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/settings.h"
#include "pkg/gql/client.h"
#include "pkg/gql/codec.h"
#include "pkg/httpclient/httpc.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::supergraph::cloud_build_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qox::testing;

// Each test gets its own fixture from gtest: a sandbox holding the build project, a started fake
// control plane, a client for its /v1/graphql endpoint, and params read from supergraph.yaml with
// project "p".
class CloudBuilds : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBuildProject(box);
    cp.Start();
    auto http = qox::httpclient::PrepareZyvHttpClient("pat-cloud-test", "", false, 10, log::Logger());
    // A fatal assertion in SetUp stops the test before its body runs, so no test goes on with an
    // empty client or config.
    ASSERT_TRUE(http);
    client = std::make_shared<gql::Client>(cp.URL() + "/v1/graphql", "POST", *http);
    // The config is read from the sandbox file so that it carries its path, which the no-project
    // error quotes.
    auto doc = configdoc::ReadSupergraph(box.At("supergraph.yaml").string());
    ASSERT_TRUE(doc) << doc.error().Message();
    params.SupergraphConfig = *doc;
    params.ProjectName = "p";
    params.ZyvClient = client;
    // Only CloudBuild links use this host; the compose links use settings::kConsoleHost.
    params.ConsoleHost = "https://console.test";
  }
  // Gives the variables of the last recorded request of op, parsed again from their text so they
  // compare with json literals; null json when op was never sent.
  json Vars(const std::string& op) const {
    auto reqs = cp.Requests(op);
    return reqs.empty() ? json() : json::parse(reqs.back().variables.dump());
  }
  Sandbox box;
  FakeControlPlane cp;
  std::shared_ptr<gql::Client> client;
  CreateCloudBuildParams params;
};

TEST_F(CloudBuilds, CloudBuildSendsTheDocumentAndEnvAndReadsTheAnswer) {
  CloudBuildResult r = CloudBuild(params);
  ASSERT_FALSE(r.Error) << r.Error.Message();
  // An empty Description goes out as null, the environment is always "default" with null patches
  // and dryRun false, and each subgraph gets an env entry in order, "globals" with an empty map.
  json want = {
      {"projectName", "p"},
      {"environment", "default"},
      {"description", nullptr},
      {"metadataJson", kBuildProjectJSON},
      {"patchOnBuild", nullptr},
      {"patchOnEnv", nullptr},
      {"dryRun", false},
      {"envVars",
       {{"subgraph_environment_variables",
         {{{"environment_variables", json::object()}, {"subgraph", "globals"}},
          {{"environment_variables", {{"APP_URL", "http://localhost:8080"}}}, {"subgraph", "app"}}}},
        {"supergraph_environment_variables", json::object()}}},
  };
  // Comparing the whole object fails on any extra, missing or changed variable.
  EXPECT_EQ(Vars("CreateBuild"), want);
  EXPECT_EQ(r.Resp.BuildVersion, "f2a1b3c4d5");
  EXPECT_EQ(r.Resp.BuildURL, "https://pet-lion-2649-f2a1b3c4d5.example.app/graphql");
  // The project the control plane reports, not the one sent.
  EXPECT_EQ(r.Resp.ProjectName, "pet-lion-2649");
  // The console URL is the host, "/project/", the reported project and "/build/", then the
  // version.
  EXPECT_EQ(r.Resp.ConsoleURL, "https://console.test/project/pet-lion-2649/build/f2a1b3c4d5");
  EXPECT_EQ(r.Resp.Description, "a build");
  EXPECT_EQ(r.Resp.BuildWarnings, std::vector<std::string>{"ObjectType is deprecated; use the newer version"});

  // A second run checks that a non-empty description is sent as a string rather than null.
  params.Description = "d";
  ASSERT_FALSE(CloudBuild(params).Error);
  EXPECT_EQ(Vars("CreateBuild")["description"], "d");
}

TEST_F(CloudBuilds, CloudBuildAnswersAndFailures) {
  // No build object: no project, link or description.
  cp.OnData("CreateBuild", R"({"qoxCreateBuild":{"build_id":"x","build_version":"v1","graphql_api_endpoint":"u",)"
                           R"("metadata":"","warnings":[]}})");
  // The answer has no build object, yet the build succeeds and keeps the version.
  CloudBuildResult r = CloudBuild(params);
  ASSERT_FALSE(r.Error) << r.Error.Message();
  EXPECT_EQ(r.Resp.BuildVersion, "v1");
  EXPECT_EQ(r.Resp.ProjectName, "");
  EXPECT_EQ(r.Resp.ConsoleURL, "");
  EXPECT_EQ(r.Resp.Description, "");

  struct Case {
    std::string name;
    CannedResponse answer;
    std::string want;
  };
  // A refusal with "operation not allowed" is reported as a missing project, named as it was sent
  // ("p").
  Case cases[] = {
      {"null result", CannedResponse::Data(R"({"qoxCreateBuild":null})"),
       "Internal error occurred. Invalid Supergraph build response"},
      {"refused on the project", CannedResponse::Errors({{.message = "operation not allowed"}}),
       "Project \"p\" not found on Trelvo QOX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the canned answer before its call.
    cp.On("CreateBuild", c.answer);
    CloudBuildResult bad = CloudBuild(params);
    ASSERT_TRUE(bad.Error);
    EXPECT_EQ(bad.Error.Message(), c.want);
    // The document stays for mapping a build error back to its files.
    auto mdJSON = metadata::WriteBuildJSON(bad.Metadata);
    ASSERT_TRUE(mdJSON);
    // The document written back is the same JSON that was sent, so a failed request still returns
    // the whole document.
    EXPECT_EQ(*mdJSON, kBuildProjectJSON);
  }
}

TEST_F(CloudBuilds, NoProjectIsReportedBeforeAnythingIsRead) {
  params.ProjectName = "";
  // Reading this broken subgraph file would fail, so getting the project error instead shows that
  // the check runs first.
  box.WriteFile("app/subgraph.yaml", "not: [a subgraph");
  const std::string want = "Supergraph config file \"" + box.At("supergraph.yaml").string() +
                           "\" must have a project to build Supergraph on Trelvo QOX";
  CloudBuildResult r = CloudBuild(params);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error.Message(), want);
  // The self-hosted build makes the same check with the same message.
  auto sh = BuildForSelfHosted(box.At("out").string(), params);
  ASSERT_FALSE(sh);
  EXPECT_EQ(sh.error().Message(), want);
  // No request of any operation reached the fake.
  EXPECT_TRUE(cp.Requests().empty());
}

TEST(WarningTexts, NullsSkippedEmptyMessagesKept) {
  // The null entry and the null Message are dropped; an inner message of null still gives an empty
  // text, so two texts come back.
  const char* text = (R"({"build_id":"","build_version":"","graphql_api_endpoint":"","metadata":"","warnings":[
      null, {"Message":null}, {"Message":{"message":null}}, {"Message":{"message":"fourth"}}]})");
  gql::CreateBuildQoxCreateBuildQoxCreateBuildOutput rec;
  // ReadJSON returns an error, which is empty on success.
  ASSERT_FALSE(types::ReadJSON(text, rec));
  EXPECT_EQ(getWarnings(rec), (std::vector<std::string>{"", "fourth"}));
}

TEST(SubgraphVersions, CutAtTheFirstColon) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::pair<std::string, std::string>> want;  // empty: refused
    std::string err;
  };
  // The cases cover a split at the first colon only, an empty name, duplicates kept, spaces kept
  // as given, an empty version, and a bad text failing the whole list even after a good one.
  Case cases[] = {
      {{"a:b:c", ":x", "a:1", "a:1"}, {{"a", "b:c"}, {"", "x"}, {"a", "1"}, {"a", "1"}}, ""},
      {{" a : 1 ", "b:"}, {{" a ", " 1 "}, {"b", ""}}, ""},
      {{"a:1", "nocolon"},
       {},
       "Invalid format for subgraph version \"nocolon\". Specify it as <subgraph name>:<subgraph version>."},
  };
  for (const Case& c : cases) {
    auto got = getTransformSubgraphsWithBuildVersion(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& s : *got) pairs.emplace_back(s.Subgraph_name, s.Subgraph_version);
    EXPECT_EQ(pairs, c.want);
  }
}

TEST_F(CloudBuilds, ComposeSendsTheListInOrderAndLinksToTheBuiltInConsole) {
  // The empty base version must go out as null.
  auto r = ComposeSupergraphBuild(runctx::Background(), *client, "p", "", "some description", {"a:b:c", ":x"});
  ASSERT_TRUE(r) << r.error().Message();
  json want = {
      {"projectName", "p"},
      {"subgraphDetails",
       {{{"subgraph_name", "a"}, {"subgraph_version", "b:c"}}, {{"subgraph_name", ""}, {"subgraph_version", "x"}}}},
      {"baseSupergraphVersion", nullptr},
      {"description", "some description"}};
  EXPECT_EQ(Vars("ComposeSubgraphBuild"), want);
  EXPECT_EQ(r->ProjectName, "p");
  EXPECT_EQ(r->ConsoleURL, std::string(settings::kConsoleHost) + "/project/p/build/f2a1b3c4d5");
  // The description stays empty although one was sent.
  EXPECT_EQ(r->Description, "");
  EXPECT_EQ(r->BuildWarnings.size(), 1u);

  // "a" has no colon, so the call fails before sending and the request count stays at one.
  auto bad = ComposeSupergraphBuild(runctx::Background(), *client, "p", "v", "", {"a"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(cp.Requests("ComposeSubgraphBuild").size(), 1u);

  cp.OnData("ComposeSubgraphBuild", R"({"qoxComposeSupergraphBuild":null})");
  auto null = ComposeSupergraphBuild(runctx::Background(), *client, "p", "v", "", {"a:1"});
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().Message(), "Internal error occurred. Invalid Supergraph build response");
  // Vars sees this last request: base "v" is sent and the empty description becomes null.
  EXPECT_EQ(Vars("ComposeSubgraphBuild")["baseSupergraphVersion"], "v");
  EXPECT_EQ(Vars("ComposeSubgraphBuild")["description"], nullptr);
}

TEST_F(CloudBuilds, SelfHostedBuildWritesTwoArtifacts) {
  // An older metadata.json must survive, since the self-hosted build never writes that file.
  box.WriteFile("out/metadata.json", "older engine metadata");
  // The three artifact fields are base64; kav_rel.json and auth_config.json must hold their
  // decoded bytes while control_plane_key is returned undecoded.
  cp.OnData("CreateSupergraphBuildForSelfHosted",
            R"({"qoxCreateBuildForSelfHostedDataPlane":{"auth_config":"eyJhdXRoIjoxfQ==","build_version":"v9",)"
            R"("control_plane_key":"b2JzLmV4YW1wbGU=","kavrel":"eyJrYXZyZWwiOnRydWV9","warnings":[]}})");
  auto r = BuildForSelfHosted(box.At("out").string(), params);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->BuildVersion, "v9");
  EXPECT_EQ(r->OutputDir, box.At("out").string());
  EXPECT_EQ(r->ControlPlaneKey, "b2JzLmV4YW1wbGU=");
  EXPECT_EQ(box.ReadFile("out/kav_rel.json"), R"({"kavrel":true})");
  EXPECT_EQ(box.ReadFile("out/auth_config.json"), R"({"auth":1})");
  EXPECT_EQ(box.ReadFile("out/metadata.json"), "older engine metadata");
  json vars = Vars("CreateSupergraphBuildForSelfHosted");
  EXPECT_EQ(vars["metadataJson"], kBuildProjectJSON);
  EXPECT_EQ(vars["description"], nullptr);
  // The self-hosted request sends the env under "envs", with one entry per subgraph.
  EXPECT_EQ(vars["envs"]["subgraph_environment_variables"].size(), 2u);

  // A null result, or a text that is not base64, writes nothing.
  struct Case {
    std::string answer;
    std::string want;
  };
  // In "not base64!" the space at offset 3 is the first character outside the base64 alphabet,
  // hence "input byte 3".
  Case cases[] = {
      {R"({"qoxCreateBuildForSelfHostedDataPlane":null})",
       "Internal error occurred. Invalid Supergraph build response"},
      {R"({"qoxCreateBuildForSelfHostedDataPlane":{"auth_config":"e30=","build_version":"v9",)"
       R"("control_plane_key":"","kavrel":"not base64!","warnings":[]}})",
       "Error decoding text: illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    cp.OnData("CreateSupergraphBuildForSelfHosted", c.answer);
    // The directory "fresh" does not exist beforehand, so its absence afterwards shows nothing at
    // all was created.
    auto bad = BuildForSelfHosted(box.At("fresh").string(), params);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), c.want);
    EXPECT_FALSE(fs::exists(box.At("fresh")));
  }
}

TEST_F(CloudBuilds, SelfHostedComposeSendsAppliedAsTrueOrNull) {
  // With applied, the empty base version goes out as null and baseSupergraphOnApplied as true;
  // without it, "base1" is sent and applied is null, never false.
  for (bool applied : {true, false}) {
    auto r = ComposeBuildForSelfHosted(runctx::Background(), "p", applied ? "" : "base1", "", applied, {"app:v1"},
                                       box.At("out").string(), *client);
    ASSERT_TRUE(r) << r.error().Message();
    json vars = Vars("ComposeSupergraphBuildForSelfHosted");
    EXPECT_EQ(vars["baseSupergraphOnApplied"], applied ? json(true) : json(nullptr));
    EXPECT_EQ(vars["baseSupergraphVersion"], applied ? json(nullptr) : json("base1"));
    EXPECT_EQ(r->BuildVersion, "f2a1b3c4d5");
    EXPECT_EQ(r->ControlPlaneKey, "cp-key-1");
    // kav_rel.json comes from the fake's default compose answer and is written again on each pass.
    EXPECT_EQ(box.ReadFile("out/kav_rel.json"), "{}");
  }
  cp.OnData("ComposeSupergraphBuildForSelfHosted", R"({"qoxComposeSupergraphBuildForSelfHostedDataPlane":null})");
  auto bad =
      ComposeBuildForSelfHosted(runctx::Background(), "p", "b", "", false, {"app:v1"}, box.At("x").string(), *client);
  ASSERT_FALSE(bad);
  // The compose null result has its own message, naming the compose build response.
  EXPECT_EQ(bad.error().Message(), "Internal error occurred. Invalid Supergraph compose build response");
  // The failed compose leaves no output directory behind.
  EXPECT_FALSE(fs::exists(box.At("x")));
}

}  // namespace
}  // namespace qox::supergraph::cloud_build_test
