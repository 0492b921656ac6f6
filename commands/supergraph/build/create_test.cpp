// `supergraph build create` in-process against the fake control plane: the
// cloud build with its schema diff and hint, the compose flags, self-hosted
// projects, and the refused flag pairs.
#include "commands/supergraph/build/create.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/settings.h"
#include "pkg/context/execution_context.h"
#include "tests/support/build_project.h"
#include "tests/support/connector_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/in_process.h"

namespace qox::commands::supergraph::build::create_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qox::testing;

// A GenerateApiDiff answer with one change per level.
std::string DiffAnswer(const std::vector<std::string>& levels) {
  // Starts as an explicit array so an empty levels list still serializes as [] and not null, which
  // the "no change" case relies on.
  json changes = json::array();
  for (const auto& l : levels) {
    changes.push_back(
        {{"criticality", {{"level", l}, {"reason", "r"}}}, {"message", "m"}, {"path", "p"}, {"type", "T"}});
  }
  // Wraps the changes in the generateApiDiff and graphql_schema_diff_v1 objects and returns the
  // dumped string that cp.OnData serves as the answer's data.
  return json{{"generateApiDiff", {{"graphql_schema_diff_v1", {{"changes", changes}}}}}}.dump();
}

// Each test gets a fresh sandbox holding the build project and a started FakeControlPlane whose
// environment is merged into the sandbox env, so every command run here sends its requests to cp
// and they can be inspected afterwards.
class CreateBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes the project whose metadata the cloud test later expects verbatim as kBuildProjectJSON
    // in the CreateBuild variables.
    WriteBuildProject(box);
    cp.Start();
    box.env.merge(cp.Env());
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    // Keeps update notices off stderr, so the message searches below see only the command's own
    // output.
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // The configured console host. The cloud table's Console URL is built from it, while the diff
    // compare link and the compose console_url use the built-in settings::kConsoleHost instead.
    box.env["TRELVO_QOX_CONSOLE_HOST"] = "https://configured.console";
  }
  // The project context with these keys besides the supergraph config.
  void Context(const std::string& keys) {
    // Rewrites the whole context file on every call, so a later call drops keys from an earlier
    // one. The keys must already be indented six spaces and end in a newline to sit under the
    // default context. Paths in it are relative to .trelvo, hence ../supergraph.yaml.
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                  "      supergraph: ../supergraph.yaml\n" +
                      keys);
  }
  // Runs the command in process with the given flags after the fixed subcommand path and returns
  // stdout, stderr and the error flag together.
  CallResult Create(std::vector<std::string> extra) {
    std::vector<std::string> args{"supergraph", "build", "create"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Call(box, args);
  }
  // The operations requested, from the from-th request on.
  std::vector<std::string> Operations(size_t from = 0) const {
    std::vector<std::string> ops;
    auto reqs = cp.Requests();
    for (size_t i = from; i < reqs.size(); ++i) ops.push_back(reqs[i].operationName);
    return ops;
  }
  // Takes the variables of the latest request for op, or null json when op was never requested, so
  // an equality check fails instead of indexing an empty list.
  json Vars(const std::string& op) const {
    auto reqs = cp.Requests(op);
    return reqs.empty() ? json() : json::parse(reqs.back().variables.dump());
  }
  Sandbox box;
  FakeControlPlane cp;
};

// Only the diff answer is overridden here; CreateBuild and ListBuildsByProjectName use the fake's
// default answers.
TEST_F(CreateBuild, CloudBuildThenDiffAndHint) {
  // Two BREAKING, one DANGEROUS and one NON_BREAKING change. The message checked below reports "2"
  // breaking and "1" dangerous and does not mention the non-breaking one.
  cp.OnData("GenerateApiDiff", DiffAnswer({"BREAKING", "DANGEROUS", "BREAKING", "NON_BREAKING"}));
  CallResult r = Create({"--no-build-connectors", "--project", "p"});
  ASSERT_FALSE(r.error) << r.err;
  // The build is created first, then the applied build is looked up, then the two are diffed.
  EXPECT_EQ(Operations(), (std::vector<std::string>{"CreateBuild", "ListBuildsByProjectName", "GenerateApiDiff"}));
  json vars = Vars("CreateBuild");
  EXPECT_EQ(vars["projectName"], "p");
  EXPECT_EQ(vars["environment"], "default");
  // Options that were not given are sent as JSON null, not as empty strings or false.
  EXPECT_EQ(vars["description"], nullptr);
  EXPECT_EQ(vars["patchOnBuild"], nullptr);
  EXPECT_EQ(vars["patchOnEnv"], nullptr);
  EXPECT_EQ(vars["dryRun"], false);
  EXPECT_EQ(vars["metadataJson"], kBuildProjectJSON);
  // Index 1 of subgraph_environment_variables holds the second subgraph, whose variables come from
  // the project's env file.
  EXPECT_EQ(vars["envVars"]["subgraph_environment_variables"][1]["environment_variables"],
            (json{{"APP_URL", "http://localhost:8080"}}));
  // The default applied build has the same version as the new build, so both versions in the diff
  // request are equal.
  EXPECT_EQ(
      Vars("GenerateApiDiff"),
      (json{{"comparedBuildVersion", "f2a1b3c4d5"}, {"referenceBuildVersion", "f2a1b3c4d5"}, {"projectName", "p"}}));
  // Each of these strings must appear somewhere in the table printed to stdout.
  for (const std::string row : {"Build Version", "f2a1b3c4d5", "API URL", "Console URL",
                                "https://configured.console/project/pet-lion-2649/build/f2a1b3c4d5", "Project Name",
                                "Description", "a build"}) {
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  }
  // The compare link uses the built-in console host, not the configured one that the table shows.
  const std::string link =
      std::string(settings::kConsoleHost) + "/project/p/build/f2a1b3c4d5/builds/compare-builds/f2a1b3c4d5";
  EXPECT_NE(
      Messages(r.err).find("SupergraphBuild \"f2a1b3c4d5\" has \"2\" breaking and \"1\" dangerous changes against "
                           "the applied build \"f2a1b3c4d5\". Check the diff in console \"" +
                           link + "\"\n"),
      std::string::npos)
      << r.err;
  // The hint is checked on raw stderr, not on Messages(), so its HINT prefix and trailing newline
  // are part of the match.
  EXPECT_NE(r.err.find("HINT Explore SupergraphBuild on the QOX console: qox console --build-version f2a1b3c4d5 "
                       "--project p\n"),
            std::string::npos)
      << r.err;
}

// Checks how --out shapes the printed result; with --no-diff only CreateBuild is requested.
TEST_F(CreateBuild, OutputForms) {
  // Upper-case JSON still yields a JSON object for the cloud build, with five keys.
  CallResult r = Create({"--no-build-connectors", "-p", "p", "--no-diff", "--out", "JSON"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(json::parse(r.out),
            (json{{"build_version", "f2a1b3c4d5"},
                  {"build_url", "https://pet-lion-2649-f2a1b3c4d5.example.app/graphql"},
                  {"project_name", "pet-lion-2649"},
                  {"console_url", "https://configured.console/project/pet-lion-2649/build/f2a1b3c4d5"},
                  {"description", "a build"}}));

  // An answer without its build object: the three keys stay, empty.
  cp.OnData("CreateBuild", R"({"qoxCreateBuild":{"build_id":"x","build_version":"v1","graphql_api_endpoint":"u",)"
                           R"("metadata":"","warnings":[]}})");
  // When the build object is missing, project_name, console_url and description are still printed
  // in yaml, as empty strings, and the output ends with a blank line.
  r = Create({"--no-build-connectors", "-p", "p", "--no-diff", "--out", "yaml"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "build_version: v1\nbuild_url: u\nproject_name: \"\"\nconsole_url: \"\"\ndescription: \"\"\n\n");
  // In the default table, Project Name is printed even when it is empty, but the Description row
  // is left out.
  r = Create({"--no-build-connectors", "-p", "p", "--no-diff"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_NE(r.out.find("Project Name"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Description"), std::string::npos) << r.out;
}

TEST_F(CreateBuild, SchemaDiffOutcomes) {
  // A single build whose isApplied list is empty, so no build counts as applied and the diff is
  // skipped.
  const std::string noneApplied = R"({"builds":[{"id":"1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7081","version":"old",)"
                                  R"("fqdn":"f","isApplied":[],"environment":null,"description":null,)"
                                  R"("created_at":"2024-03-01T10:00:00Z"}]})";
  // One case per diff outcome: its extra flags, its answer overrides, the operations expected and
  // an optional log line or error text.
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::function<void()> answer;
    std::vector<std::string> ops;
    std::string line;  // a log line that must be there; "" for none
    std::string err;   // "" for success
  };
  Case cases[] = {
      {"no applied build",
       {},
       [&] { cp.OnData("ListBuildsByProjectName", noneApplied); },
       {"CreateBuild", "ListBuildsByProjectName"},
       "",
       ""},
      {"no diff", {"--no-diff"}, [] {}, {"CreateBuild"}, "", ""},
      {"safe changes only",
       {},
       [&] {
         // Two NON_BREAKING changes are reported as "2 safe changes", with the count unquoted,
         // unlike the breaking and dangerous counts.
         cp.OnData("GenerateApiDiff", DiffAnswer({"NON_BREAKING", "NON_BREAKING"}));
       },
       {"CreateBuild", "ListBuildsByProjectName", "GenerateApiDiff"},
       "SupergraphBuild \"f2a1b3c4d5\" has 2 safe changes against the applied build \"f2a1b3c4d5\".",
       ""},
      {"no change",
       {},
       [&] { cp.OnData("GenerateApiDiff", DiffAnswer({})); },
       {"CreateBuild", "ListBuildsByProjectName", "GenerateApiDiff"},
       "SupergraphBuild \"f2a1b3c4d5\" has no changes against the applied build \"f2a1b3c4d5\"",
       ""},
      {"dangerous only",
       {},
       [&] { cp.OnData("GenerateApiDiff", DiffAnswer({"DANGEROUS"})); },
       {"CreateBuild", "ListBuildsByProjectName", "GenerateApiDiff"},
       "has \"1\" dangerous changes",
       ""},
      {"diff fails",
       {},
       [&] { cp.On("GenerateApiDiff", CannedResponse::Errors({{.message = "diff broke"}})); },
       {"CreateBuild", "ListBuildsByProjectName", "GenerateApiDiff"},
       "",
       "diff broke"},
      {"lookup fails",
       {},
       [&] { cp.On("ListBuildsByProjectName", CannedResponse::Status(502, "down")); },
       {"CreateBuild", "ListBuildsByProjectName"},
       "",
       "returned error 502 Bad Gateway: down"},
  };
  // All cases share one fixture, so state carried over from a previous case has to be reset at the
  // top of each pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores both answers to the defaults so an earlier case's override does not leak.
    // CreateBuild is never overridden in this test.
    for (const char* op : {"ListBuildsByProjectName", "GenerateApiDiff"}) {
      cp.OnData(op, FakeControlPlane::DefaultData(op));
    }
    c.answer();
    // Snapshotting the count here lets Operations(before) return only this call's requests.
    const size_t before = cp.Requests().size();
    std::vector<std::string> args{"--no-build-connectors", "--project", "p"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CallResult r = Create(args);
    EXPECT_EQ(Operations(before), c.ops);
    // The build is printed whatever the diff does.
    EXPECT_NE(r.out.find("f2a1b3c4d5"), std::string::npos) << r.out;
    if (!c.line.empty()) {
      EXPECT_NE(Messages(r.err).find(c.line), std::string::npos) << r.err;
    }
    if (c.err.empty()) {
      EXPECT_FALSE(r.error) << r.err;
      // "Doing a schema diff" is logged exactly when GenerateApiDiff was requested, that is, when
      // three operations were made.
      EXPECT_EQ(Messages(r.err).find("Doing a schema diff") != std::string::npos, c.ops.size() == 3) << r.err;
      // The hint follows every successful cloud build, including when there is no applied build
      // and when --no-diff is given.
      EXPECT_NE(r.err.find("HINT Explore SupergraphBuild"), std::string::npos) << r.err;
    } else {
      // A failed lookup or diff fails the command, even though the build has already been created
      // and printed.
      ASSERT_TRUE(r.error);
      EXPECT_NE(Messages(r.err).find(c.err), std::string::npos) << r.err;
    }
  }
}

// Without --no-build-connectors the connector step runs even for a project that has no connectors.
TEST_F(CreateBuild, BuildErrorsAndTheConnectorStep) {
  // The connector step, with no connectors: a subgraph without an env file
  // of its own needs a target env file, from the flag or the context.
  Context("      project: p\n");
  // Fails before any request: the globals subgraph has no env file and no target env file comes
  // from a flag or the context.
  CallResult r = Create({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "target env file not specified for Subgraph \"globals\"");
  EXPECT_TRUE(cp.Requests().empty());
  box.WriteFile(".env.cloud", "");
  // The context's cloudEnvFile serves as the target env file, and with no connectors nothing is
  // written to it.
  Context("      project: p\n      cloudEnvFile: ../.env.cloud\n");
  r = Create({"--no-diff"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(Operations(), std::vector<std::string>{"CreateBuild"});
  EXPECT_EQ(box.ReadFile(".env.cloud"), "");

  // A build error that names a path is pointed back at the metadata.
  cp.On("CreateBuild",
        CannedResponse::Errors({{.message = R"(bad {"message":"bad","path":"$.subgraphs[1]","code":"x"})"}}));
  r = Create({"--no-build-connectors", "--project", "p"});
  ASSERT_TRUE(r.error);
  EXPECT_NE(Messages(r.err).find("Building Supergraph failed."), std::string::npos) << r.err;
  // Operations() counts from the start of the test, so both successful and failed builds show up
  // here.
  EXPECT_EQ(Operations(), (std::vector<std::string>{"CreateBuild", "CreateBuild"}));
}

// Compose flags take the compose path instead of building from local metadata.
TEST_F(CreateBuild, Compose) {
  CallResult r = Create({"--subgraph-version", "a:b:c", "--subgraph-version", ":x", "--base-supergraph-version", "v"});
  ASSERT_TRUE(r.error);  // no project anywhere
  // An rfind at position 0 checks only that the last message begins with this prefix.
  EXPECT_EQ(LastMessage(r.err).rfind("Project name not found.", 0), 0u) << r.err;

  Context("      project: p\n");
  r = Create(
      {"--subgraph-version", "a:b:c", "--subgraph-version", ":x", "--base-supergraph-version", "v", "--out", "json"});
  ASSERT_FALSE(r.error) << r.err;
  // Each value is split at its first colon. For example, "a:b:c" becomes name a with version
  // "b:c", and ":x" becomes an empty name with version x. The description is sent as null.
  EXPECT_EQ(Vars("ComposeSubgraphBuild"), (json{{"projectName", "p"},
                                                {"subgraphDetails",
                                                 {{{"subgraph_name", "a"}, {"subgraph_version", "b:c"}},
                                                  {{"subgraph_name", ""}, {"subgraph_version", "x"}}}},
                                                {"baseSupergraphVersion", "v"},
                                                {"description", nullptr}}));
  // The link uses the built-in console host, not the configured one.
  EXPECT_EQ(json::parse(r.out)["console_url"], std::string(settings::kConsoleHost) + "/project/p/build/f2a1b3c4d5");
  // The missing description is printed as an empty string, and no hint follows a compose.
  EXPECT_EQ(json::parse(r.out)["description"], "");
  EXPECT_EQ(r.err.find("HINT Explore"), std::string::npos) << r.err;

  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The last case pairs a compose flag with --supergraph; it is only required to fail, because the
  // flag-pair rules refuse it.
  Case cases[] = {
      {{"--subgraph-version", "a:1"},
       "Either --base-supergraph-version or --base-supergraph-on-applied need to be specified"},
      {{"--subgraph-version", "a:1", "--base-supergraph-version", "v", "--base-supergraph-on-applied"},
       "Cannot specify --base-supergraph-version and --base-supergraph-on-applied together"},
      {{"--base-supergraph-on-applied"}, "Specify a subgraph version with --subgraph-version"},
      {{"--subgraph-version", "a", "--base-supergraph-version", "v"},
       "Invalid format for subgraph version \"a\". Specify it as <subgraph name>:<subgraph version>."},
      {{"--subgraph-version", "a:1", "--supergraph", "s.yaml"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CallResult bad = Create(c.args);
    ASSERT_TRUE(bad.error);
    if (!c.want.empty()) {
      EXPECT_EQ(LastMessage(bad.err), c.want) << bad.err;
    }
  }
  // Only the one successful compose reached the control plane; every refused case failed before
  // sending a request.
  EXPECT_EQ(cp.Requests("ComposeSubgraphBuild").size(), 1u);
}

TEST_F(CreateBuild, SelfHosted) {
  // selfHostedDataPlane in the context selects the self-hosted mode without any flag.
  Context("      project: p\n      selfHostedDataPlane: true\n");
  // A pre-existing metadata.json lets the test check that the build does not overwrite it.
  box.WriteFile("out/metadata.json", "older");
  const std::string answer =
      R"({"qoxCreateBuildForSelfHostedDataPlane":{"auth_config":"eyJhdXRoIjoxfQ==","build_version":"v9",)"
      R"("control_plane_key":"b2JzLmV4YW1wbGU=","kavrel":"eyJrYXZyZWwiOnRydWV9","warnings":[]}})";
  cp.OnData("CreateSupergraphBuildForSelfHosted", answer);

  // Both refusals happen before any request, as the check at 344 confirms.
  CallResult r = Create({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "--output-dir need to be specified for self-hosted data plane");
  r = Create({"--output-dir", "out", "--no-build-connectors"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "--no-build-connectors is not supported for self-hosted data plane");
  EXPECT_TRUE(cp.Requests().empty());

  r = Create({"--output-dir", "out"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(Operations(), std::vector<std::string>{"CreateSupergraphBuildForSelfHosted"});
  // The output directory gets kav_rel.json and auth_config.json with exactly these contents, while
  // metadata.json keeps its old text.
  EXPECT_EQ(box.ReadFile("out/kav_rel.json"), R"({"kavrel":true})");
  EXPECT_EQ(box.ReadFile("out/auth_config.json"), R"({"auth":1})");
  EXPECT_EQ(box.ReadFile("out/metadata.json"), "older");
  EXPECT_NE(r.out.find("Observability Hostname"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("obs.example"), std::string::npos) << r.out;
  EXPECT_NE(Messages(r.err).find("Build artifacts written to \"out\"\n"), std::string::npos) << r.err;

  // Lower-case json prints two keys for a self-hosted build, but upper-case JSON prints the table
  // instead.
  r = Create({"--output-dir", "out", "--out", "json"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(json::parse(r.out), (json{{"build_version", "v9"}, {"observability_hostname", "obs.example"}}));
  r = Create({"--output-dir", "out", "--out", "JSON"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_NE(r.out.find("Build Version"), std::string::npos) << r.out;

  // A null result fails and leaves the output directory alone.
  cp.OnData("CreateSupergraphBuildForSelfHosted", R"({"qoxCreateBuildForSelfHostedDataPlane":null})");
  r = Create({"--output-dir", "fresh"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "Internal error occurred. Invalid Supergraph build response");
  EXPECT_FALSE(fs::exists(box.At("fresh")));

  // The compose sends the applied switch as true, or null without it.
  for (bool applied : {true, false}) {
    std::vector<std::string> args{"--subgraph-version", "app:v1", "--output-dir", "out"};
    if (applied) {
      args.push_back("--base-supergraph-on-applied");
    } else {
      args.insert(args.end(), {"--base-supergraph-version", "b1"});
    }
    cp.OnData(
        "ComposeSupergraphBuildForSelfHosted",
        R"({"qoxComposeSupergraphBuildForSelfHostedDataPlane":{"auth_config":"e30=","base_supergraph_version":"",)"
        R"("kavrel":"e30=","supergraph_build_version":"c1","control_plane_key":"b2JzLmV4YW1wbGU=","warnings":[]}})");
    r = Create(args);
    ASSERT_FALSE(r.error) << r.err;
    // The applied switch is sent as true, or as null without the flag; it is never sent as false.
    EXPECT_EQ(Vars("ComposeSupergraphBuildForSelfHosted")["baseSupergraphOnApplied"],
              applied ? json(true) : json(nullptr));
  }
}

TEST_F(CreateBuild, TraceLevelLogsNoSecret) {
  // AUTH reaches the build through the envMapping below as APP_AUTHORIZATION_HEADER.
  box.WriteFile("app/.env", "URL=http://localhost:8080\nAUTH=pat-sekrit-value-77\n");
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  envFile: .env\n  includePaths:\n"
                "    - metadata\n  envMapping:\n    APP_AUTHORIZATION_HEADER:\n      fromEnv: AUTH\n");
  CallResult r = Create({"--no-build-connectors", "-p", "p", "--no-diff", "--log-level", "trace"});
  ASSERT_FALSE(r.error) << r.err;
  // The value is sent in the request body, yet the trace log of that request must not contain it.
  EXPECT_NE(cp.Requests("CreateBuild")[0].body.find("pat-sekrit-value-77"), std::string::npos);
  EXPECT_NE(r.err.find("HTTP request"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pat-sekrit-value-77"), std::string::npos) << r.err;

  // The control-plane key of a self-hosted build is shown decoded, never logged.
  Context("      project: p\n      selfHostedDataPlane: true\n");
  cp.OnData("CreateSupergraphBuildForSelfHosted",
            R"({"qoxCreateBuildForSelfHostedDataPlane":{"auth_config":"e30=","build_version":"v9",)"
            R"("control_plane_key":"b2JzLmV4YW1wbGU=","kavrel":"e30=","warnings":[]}})");
  r = Create({"--output-dir", "out", "--log-level", "trace"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_NE(r.err.find("HTTP response"), std::string::npos) << r.err;
  // The raw key from the response never appears in the trace log, but the hostname is printed to
  // stdout.
  EXPECT_EQ(r.err.find("b2JzLmV4YW1wbGU="), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("obs.example"), std::string::npos) << r.out;
}

// A cloud project given --output-dir is refused before any request is sent.
TEST_F(CreateBuild, OutputDirOnlyForSelfHosted) {
  CallResult r = Create({"--no-build-connectors", "--project", "p", "--output-dir", "out"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err), "--output-dir is only supported for self hosted data plane.");
  EXPECT_TRUE(cp.Requests().empty());
}

// A project whose subgraph has one connector made by `connector init`; the
// context names the cloud env file, which starts without the connector's
// variables.
class CreateBuildWithConnectors : public ConnectorProjectTest {
 protected:
  void SetUp() override {
    // Stops SetUp if the base fixture already failed, so no test runs on a half-built project.
    ASSERT_NO_FATAL_FAILURE(ConnectorProjectTest::SetUp());
    Context("      cloudEnvFile: ../.env.cloud\n");
    // Requests made while the base fixture set up the project are skipped by later OpsSince(mark)
    // checks.
    mark = cp.Requests().size();
  }
  CallResult Create(std::vector<std::string> extra) {
    // --no-diff keeps the expected operations down to the connector step followed by CreateBuild.
    std::vector<std::string> args{"supergraph", "build", "create", "--project", "p", "--no-diff"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Call(box, args);
  }
  // The env vars of the last build request for the subgraph "app".
  json AppEnvVars() const {
    // Reads the latest CreateBuild's variables and takes entry 0 of
    // subgraph_environment_variables.
    json vars = json::parse(cp.Requests("CreateBuild").back().variables.dump());
    return vars["envVars"]["subgraph_environment_variables"][0]["environment_variables"];
  }
  size_t mark = 0;
};

TEST_F(CreateBuildWithConnectors, ConnectorsBuiltThenTheirURLsReachTheBuild) {
  CallResult r = Create({});
  ASSERT_FALSE(r.error) << r.err;
  // Describe, upload URL, deploy and deployment poll run in that order, and all of them before the
  // build.
  EXPECT_EQ(OpsSince(mark), (std::vector<std::string>{"DescribeSubgraph", "GetFileUploadURLV2", "DeployConnectorV3",
                                                       "GetConnectorDeployment", "CreateBuild"}));
  EXPECT_EQ(project.storage.Puts().size(), 1u);
  // The connector's variables are appended after the existing OTHER=1 line, followed by a trailing
  // newline.
  EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n" + ConnectorProject::EnvLines() + "\n");
  // The connector's metadata file stays byte-for-byte the same as the base fixture's link.
  EXPECT_EQ(box.ReadFile("app/metadata/mydb.vqd"), link);  // its URLs come from env vars
  EXPECT_EQ(AppEnvVars(),
            (json{{"APP_MYDB_AUTHORIZATION_HEADER", ConnectorProject::kAuthHeader},
                  {"APP_MYDB_READ_URL", ConnectorProject::kReadURL},
                  {"APP_MYDB_WRITE_URL", ConnectorProject::kWriteURL}}));
  EXPECT_NE(Messages(r.err).find("Connector \"mydb\" in Subgraph \"app\" built successfully with ID \"" +
                                 ConnectorProject::kBuildID + "\"\n"),
            std::string::npos)
      << r.err;

  // A new deployment's URLs are the ones the next build reads.
  cp.OnData("GetConnectorDeployment",
            ConnectorProject::DeploymentAnswer("https://r2.example.app", "https://w2.example.app"));
  // The next build writes the new deployment's URLs and sends them in its env vars.
  r = Create({});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(AppEnvVars()["APP_MYDB_READ_URL"], "https://r2.example.app");

  // A subgraph's own env file gets the URLs, unless --target-env-file names one.
  box.WriteFile("app/subgraph.yaml", box.ReadFile("app/subgraph.yaml") + "  envFile: .env.app\n");
  box.WriteFile("app/.env.app", "");
  const std::string cloud = box.ReadFile(".env.cloud");
  // With --target-env-file the URLs go to t.env, with no trailing newline for the new file, and
  // the other env files stay unchanged. --update-connector-link-schema also rewrites the link
  // schema, which gains a users entry.
  r = Create({"--target-env-file", "t.env", "--update-connector-link-schema"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(box.ReadFile("t.env"), ConnectorProject::EnvLines("https://r2.example.app", "https://w2.example.app"));
  EXPECT_EQ(box.ReadFile("app/.env.app"), "");
  EXPECT_EQ(box.ReadFile(".env.cloud"), cloud);
  EXPECT_NE(box.ReadFile("app/metadata/mydb.vqd").find("                - name: users\n"), std::string::npos);
  // Without the flag, the subgraph's own env file receives the URLs and the cloud file is still
  // unchanged.
  r = Create({});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(box.ReadFile("app/.env.app"),
            ConnectorProject::EnvLines("https://r2.example.app", "https://w2.example.app") + "\n");
  EXPECT_EQ(box.ReadFile(".env.cloud"), cloud);
}

TEST_F(CreateBuildWithConnectors, AFailedConnectorStepEndsBeforeTheBuild) {
  const std::string subgraph = box.ReadFile("app/subgraph.yaml");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> flags;
    std::string err;
    std::vector<std::string> ops;  // requested
  };
  // The four requests of a full connector step, which the failed target-env-file case still makes
  // before stopping.
  const std::vector<std::string> built{"DescribeSubgraph", "GetFileUploadURLV2", "DeployConnectorV3",
                                       "GetConnectorDeployment"};
  // Failures in three places: at the storage upload, after deployment, and before any request at
  // all.
  Case cases[] = {
      {"upload refused", [&] { project.storage.SetStatus(500); }, {},
       "building Connector \"mydb\" in Subgraph \"app\" failed: ",
       {"DescribeSubgraph", "GetFileUploadURLV2"}},
      {"no target env file", [&] { Context(""); }, {}, "target env file not specified for Subgraph \"app\"", built},
      {"link name missing",
       [&] {
         // Finds the newline that precedes connectorLinkName and erases up to the next newline,
         // which removes exactly that one line.
         std::string s = subgraph;
         size_t at = s.rfind('\n', s.find("connectorLinkName"));
         s.erase(at, s.find('\n', at + 1) - at);
         box.WriteFile("app/subgraph.yaml", s);
       },
       {"--update-connector-link-schema"},
       "does not specify \"connectorLinkName\"",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    mark = cp.Requests().size();
    CallResult r = Create(c.flags);
    ASSERT_TRUE(r.error);
    EXPECT_NE(LastMessage(r.err).find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(OpsSince(mark), c.ops);
    // On every failure the env file and the link file are left exactly as they were.
    EXPECT_EQ(box.ReadFile(".env.cloud"), "OTHER=1\n");
    EXPECT_EQ(box.ReadFile("app/metadata/mydb.vqd"), link);
    // Restores storage status, context and subgraph file so the next case starts from the
    // fixture's state.
    project.storage.SetStatus(200);
    Context("      cloudEnvFile: ../.env.cloud\n");
    box.WriteFile("app/subgraph.yaml", subgraph);
  }
}

// Refusals must happen during flag handling: runF must not be reached for any refused pair.
TEST(CreateBuildFlags, RefusedPairs) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"--subgraph-version", "a:1"},
      {"--base-supergraph-version", "v"},
      {"--base-supergraph-on-applied", ""},
      {"--supergraph", "s.yaml"},
      {"--env", "A=1"},
      {"--env-file", "x.env"},
      {"--no-build-connectors", ""},
      {"--update-connector-link-schema", ""},
      {"--target-env-file", "t.env"},
      {"--self-hosted-data-plane", ""},
      {"--context", "c"},
      {"--ci", ""},
  };
  // Returns the flag followed by its value, or the flag alone when its value is empty, or nothing
  // for a flag not in the table.
  auto arg = [&](const std::string& flag) {
    for (const auto& [f, v] : values) {
      if (f == flag) return v.empty() ? std::vector<std::string>{f} : std::vector<std::string>{f, v};
    }
    return std::vector<std::string>{};
  };
  std::vector<std::pair<std::string, std::string>> refused = {
      {"--no-build-connectors", "--update-connector-link-schema"},
      {"--no-build-connectors", "--target-env-file"},
      {"--self-hosted-data-plane", "--no-build-connectors"},
      {"--self-hosted-data-plane", "--target-env-file"},
      {"--context", "--ci"},
  };
  // Each of the three compose flags pairs with each of the six local-input flags.
  for (const char* compose : {"--subgraph-version", "--base-supergraph-version", "--base-supergraph-on-applied"}) {
    for (const char* input : {"--supergraph", "--env", "--env-file", "--no-build-connectors",
                              "--update-connector-link-schema", "--target-env-file"}) {
      refused.emplace_back(compose, input);
    }
  }
  // 3 × 6 = 18 compose pairs plus the 5 listed above gives 23.
  ASSERT_EQ(refused.size(), 23u);
  // Builds the command with a PAT in the global config and a runF that only records that it was
  // called.
  auto run = [](const std::vector<std::string>& extra, bool& ran) {
    std::vector<std::string> args{"supergraph", "build", "create"};
    args.insert(args.end(), extra.begin(), extra.end());
    return CallWith(
        {"supergraph", "build", "create"},
        [&](qox::context::ExecutionContext& ec) {
          ec.Settings.GlobalConfig.emplace();
          ec.Settings.GlobalConfig->PAT = "token-1234";
          return NewCmdCreate(ec, [&](const CreateOptions&) {
            ran = true;
            return Err();
          });
        },
        args);
  };
  // Each pair must fail with runF not called, while each flag on its own must succeed and reach
  // runF.
  for (const auto& [a, b] : refused) {
    SCOPED_TRACE(a + " " + b);
    std::vector<std::string> extra = arg(a);
    for (const auto& s : arg(b)) extra.push_back(s);
    bool ran = false;
    EXPECT_TRUE(run(extra, ran).error);
    EXPECT_FALSE(ran);
    // Each alone is accepted.
    for (const auto& one : {a, b}) {
      ran = false;
      EXPECT_FALSE(run(arg(one), ran).error) << one;
      EXPECT_TRUE(ran) << one;
    }
  }
}

// Checks how the flags map into CreateOptions, including the *Set markers for flags that were
// given.
TEST(CreateBuildFlags, FlagsToOptions) {
  CreateOptions got;
  CallResult r = CallWith({"supergraph", "build", "create"},
                          [&](qox::context::ExecutionContext& ec) {
                            ec.Settings.GlobalConfig.emplace();
                            ec.Settings.GlobalConfig->PAT = "token-1234";
                            return NewCmdCreate(ec, [&](const CreateOptions& o) {
                              got = o;
                              return Err();
                            });
                          },
                          {"supergraph", "build", "create", "-d", "desc", "-p", "p", "-e", "A=1", "--no-diff",
                           "--target-env-file", "t.env", "--output-dir", "o"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(got.Description, "desc");
  EXPECT_EQ(got.Project, "p");
  EXPECT_TRUE(got.ProjectSet);
  EXPECT_EQ(got.EnvVars, std::vector<std::string>{"A=1"});
  EXPECT_TRUE(got.NoDiff);
  EXPECT_TRUE(got.TargetEnvFileSet);
  // Flags left off the command line keep their Set markers false.
  EXPECT_FALSE(got.NoBuildConnectorsSet);
  EXPECT_FALSE(got.SelfHostedSet);
  EXPECT_EQ(got.OutputDir, "o");
  // Run.Op names the command's run step.
  EXPECT_EQ(got.Run.Op, "command: qox supergraph build create.RunE");
}

}  // namespace
}  // namespace qox::commands::supergraph::build::create_test
