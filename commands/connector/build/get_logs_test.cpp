// `connector build get` and `connector build logs` in-process against the
// fake control plane.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <map>
#include <set>

#include "commands/connector/build/get.h"
#include "commands/connector/build/logs.h"
#include "pkg/runctx/runctx.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/in_process.h"

namespace qox::commands::connector::build::get_logs_test {
namespace {

using namespace qox::testing;
using nlohmann::ordered_json;

// The id passed on the command line; the fake's answers carry kDeploymentID instead, so output
// rows show which id came from the response.
constexpr const char* kLogsBuildID = "1d4f4831-54a2-4ded-b680-07d00510a522";
// Ids the name lookup resolves to in the fake's default answers; the list tests expect them in the
// operation's request variables.
constexpr const char* kProjectID = "3f1e9c2a-7b4d-4e8f-9a6c-1d2e3f4a5b6c";
constexpr const char* kSubgraphID = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
// The default build's id and creation time.
constexpr const char* kDeploymentID = "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d";
// Creation time of the default build; log requests without --since start from it.
constexpr const char* kCreated = "2024-03-01T10:00:00Z";

// The group the command under test is added beneath in each call.
const std::vector<std::string> kGroup = {"connector", "build"};
// The clock of the logs runs: 2024-03-26T11:15:15Z.
const std::chrono::system_clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 26} +
                                                   std::chrono::hours(11) + std::chrono::minutes(15) +
                                                   std::chrono::seconds(15);

// One deployment as the lookups answer it.
std::string Deployment(const std::string& status, const std::string& urlMembers) {
  // urlMembers is spliced in right before "status", so it must be empty or end with a comma;
  // status and the URL members are the only parts a test varies.
  return std::string(R"({"id":")") + kDeploymentID + R"(","created_at":"2024-03-05T14:07:59.5Z","name":"mydb",)" +
         urlMembers + R"("status":")" + status + R"(","subgraph_id":")" + kSubgraphID +
         R"(","connector_version":{"name":"postgres","namespace":"trelvo","version":"v1.2.0"}})";
}

// A logged-in user and a fake control plane; times in UTC.
class BuildCommands : public ::testing::Test {
 protected:
  // TZ=UTC with tzset makes rendered creation times read UTC, whatever the machine's zone.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // The sandbox takes the fake's env, so every command run in it talks to the fake.
    cp.Start();
    box.env.merge(cp.Env());
    // Each test starts logged in; BuildRequests leaves the login's own requests out of its count.
    CallResult login = Call(box, {"auth", "login", "--pat", "tok-1"});
    ASSERT_FALSE(login.error) << login.err;
  }

  // Prepends the command path and adds only NewCmdGet, with no runF, so runGet runs as it does in
  // use.
  CallResult Get(std::vector<std::string> args) {
    args.insert(args.begin(), {"connector", "build", "get"});
    return CallAdding(box, kGroup, [](qox::context::ExecutionContext& ec) { return NewCmdGet(ec); }, args);
  }

  // Runs logs with the clock at now and no pause between rounds of --follow,
  // bound to ctx when given.
  CallResult Logs(std::vector<std::string> args, const runctx::Context* ctx = nullptr) {
    args.insert(args.begin(), {"connector", "build", "logs"});
    return CallAdding(box, kGroup,
                      [&](qox::context::ExecutionContext& ec) {
                        // The options arrive const, so they are copied before the clock is fixed
                        // at kNow and the pause between --follow rounds is removed.
                        return NewCmdLogs(ec, [&](const LogsOptions& o) {
                          LogsOptions c = o;
                          c.Now = [] { return kNow; };
                          c.FollowPause = std::chrono::milliseconds(0);
                          // The run context is swapped only when ctx is given, which lets a test
                          // cancel a --follow loop.
                          if (ctx) c.Run.Context = ctx;
                          return runLogs(c);
                        });
                      },
                      args);
  }

  // Requests of the connector-build operations (the login's aside).
  size_t BuildRequests() const {
    // Each request adds 0 or 1 as a bool: operation names containing Connector or Logs, plus the
    // name-to-id lookup.
    size_t n = 0;
    for (const auto& r : cp.Requests()) n += r.operationName.find("Connector") != std::string::npos ||
                                             r.operationName.find("Logs") != std::string::npos ||
                                             r.operationName == "GetResourceIdsFromName";
    return n;
  }

  Sandbox box;
  FakeControlPlane cp;
};

// Every case must fail with no stdout; at the end a logged-out run is refused, and no build
// request is made across all of them.
TEST_F(BuildCommands, GetRefusesBeforeAnyRequest) {
  // Same env as the fixture but never logged in.
  Sandbox loggedOut;
  loggedOut.env = box.env;
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the error's message, or its start when it ends with "..."
  };
  // The first three pair an id with a selector flag; the last is stopped by the flag parser's
  // mutual-exclusion check.
  for (const Case& c : {
           Case{{kLogsBuildID, "--project", "p"}, "Specify only one of ConnectorBuild ID or the selector flags at a time"},
           Case{{kLogsBuildID, "--subgraph-name", "app"},
                "Specify only one of ConnectorBuild ID or the selector flags at a time"},
           Case{{kLogsBuildID, "--connector", "c.yaml"},
                "Specify only one of ConnectorBuild ID or the selector flags at a time"},
           Case{{"--schema", "-p", "p"}, "Specify ConnectorBuild ID to get the schema for"},
           Case{{kLogsBuildID, "other"}, "Too many args. Only one connector-build-id can be specified at a time"},
           Case{{"not-a-uuid"}, "Invalid Connector Build ID: ..."},
           Case{{"--ci"}, "Project name not found. Use \"--project\" flag to specify a Project name...."},
           Case{{"--connector", "missing.yaml", "-p", "p"}, "Could not get Connector config: ..."},
           Case{{"--connector", "c.yaml", "--connector-name", "mydb"}, "if any flags in the group [connector connector-name]..."},
       }) {
    CallResult r = Get(c.args);
    ASSERT_TRUE(r.error) << c.args[0];
    const std::string msg = r.error.Message();
    // A trailing "..." means a prefix match: "Invalid Connector Build ID: ..." compares the first
    // 28 characters, since the error then goes on with the parser's own text.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 3))) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
    EXPECT_EQ(r.out, "");
  }
  CallResult r = CallAdding(loggedOut, kGroup, [](qox::context::ExecutionContext& ec) { return NewCmdGet(ec); },
                            {"connector", "build", "get", kLogsBuildID});
  EXPECT_EQ(Messages(r.err), "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n");
  // Zero here proves every refusal above, including --ci and the missing config file, happened
  // before any build request.
  EXPECT_EQ(BuildRequests(), 0u);
}

// The table view with defaults, then JSON and YAML with replaced answers, including missing URLs
// and a failed subgraph lookup.
TEST_F(BuildCommands, GetOneBuildInEachFormat) {
  // Only --context beside an id is allowed; the id is sent in canonical form.
  CallResult r = Get({"1D4F4831-54A2-4DED-B680-07D00510A522", "-c", "staging"});
  ASSERT_FALSE(r.error) << r.err;
  // One by-id request, its buildId the lower-case form of the argument.
  ASSERT_EQ(cp.Requests("GetConnectorBuildDetailsByBuildId").size(), 1u);
  EXPECT_EQ(cp.Requests("GetConnectorBuildDetailsByBuildId")[0].variables.dump(),
            std::string(R"({"buildId":")") + kLogsBuildID + "\"}");
  // The Subgraph row comes from a second lookup keyed by the response's subgraph_id.
  EXPECT_EQ(cp.Requests("GetSubgraphFromIDs")[0].variables.dump(),
            std::string(R"({"subgraphId":")") + kSubgraphID + "\"}");
  // The ConnectorBuild ID row shows the response's id, not the argument.
  for (const std::string row : {"| Creation Time     | 01 Mar 24 10:00 UTC                  |",
                                "| Subgraph          | app                                  |",
                                "| ConnectorBuild ID | d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d |",
                                "| Connector         | mypg                                 |",
                                "| Read URL          | https://mypg-read.example.app        |",
                                "| Write URL         | https://mypg-write.example.app       |",
                                "| Status            | deploy_success                       |",
                                "| HubConnector      | trelvo/postgres:v1.2.0               |"}) {
    EXPECT_TRUE(Has(r.out, row + "\n")) << r.out;
  }

  // With only "url", both the read and the write columns show it.
  cp.OnData("GetConnectorBuildDetailsByBuildId",
            R"({"connector_deployment_by_pk":)" + Deployment("deploy_success", R"("url":"https://one.example",)") +
                "}");
  // The format name is matched without regard to case, so JSON is accepted.
  r = Get({kLogsBuildID, "--out", "JSON"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, std::string("{\n"
                               "  \"creationTime\": \"05 Mar 24 14:07 UTC\",\n"
                               "  \"subgraph\": \"app\",\n"
                               "  \"connectorBuildID\": \"") +
                       kDeploymentID +
                       "\",\n"
                       "  \"readURL\": \"https://one.example\",\n"
                       "  \"writeURL\": \"https://one.example\",\n"
                       "  \"status\": \"deploy_success\",\n"
                       "  \"connector\": \"mydb\",\n"
                       "  \"hubConnector\": \"trelvo/postgres:v1.2.0\"\n"
                       "}\n");

  // Neither url nor urls, and a failed subgraph lookup: empty values.
  cp.OnData("GetConnectorBuildDetailsByBuildId",
            R"({"connector_deployment_by_pk":)" + Deployment("deploy_success", "") + "}");
  // A 500 on the subgraph lookup does not fail the command; the subgraph is printed as an empty
  // string.
  cp.On("GetSubgraphFromIDs", CannedResponse::Status(500));
  r = Get({kLogsBuildID, "--out", "yaml"});
  ASSERT_FALSE(r.error) << r.err;
  // Missing URLs become YAML null, and the output ends with a blank line.
  EXPECT_EQ(r.out, std::string("creationTime: 05 Mar 24 14:07 UTC\n"
                               "subgraph: \"\"\n"
                               "connectorBuildID: ") +
                       kDeploymentID +
                       "\n"
                       "readURL: null\n"
                       "writeURL: null\n"
                       "status: deploy_success\n"
                       "connector: mydb\n"
                       "hubConnector: trelvo/postgres:v1.2.0\n\n");
}

// How url and urls fill the two URL columns in a project list.
TEST_F(BuildCommands, GetURLsColumns) {
  struct Case {
    std::string members, read, write;
  };
  // urls with string read and write wins over url; url alone fills both; a urls whose read is not
  // a string gives null for both, even with url present; urls null gives null.
  for (const Case& c : {
           Case{R"("url":"https://u","urls":{"read":"https://r","write":"https://w"},)", "\"https://r\"",
                "\"https://w\""},
           Case{R"("url":"https://u",)", "\"https://u\"", "\"https://u\""},
           Case{R"("url":"https://u","urls":{"read":7},)", "null", "null"},
           Case{R"("urls":null,)", "null", "null"},
       }) {
    cp.OnData("GetConnectorBuildsDetailsByProject",
              R"({"connector_deployment":[)" + Deployment("deploy_success", c.members) + "]}");
    CallResult r = Get({"-p", "p", "--out", "json"});
    ASSERT_FALSE(r.error) << r.err;
    auto rows = ordered_json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0]["readURL"].dump(), c.read) << c.members;
    EXPECT_EQ(rows[0]["writeURL"].dump(), c.write) << c.members;
  }
}

// A deleted or deleting build is an error, with or without --schema, and nothing is printed.
TEST_F(BuildCommands, GetDeletedBuild) {
  for (const auto& [status, want] : std::map<std::string, std::string>{
           {"deletion_success", std::string("ConnectorBuild with ID ") + kLogsBuildID + " has already been deleted"},
           {"deletion_in_progress",
            std::string("ConnectorBuild with ID ") + kLogsBuildID + " has already been scheduled for deletion"},
       }) {
    cp.OnData("GetConnectorBuildDetailsByBuildId",
              R"({"connector_deployment_by_pk":)" + Deployment(status, "") + "}");
    for (const std::vector<std::string>& args : {std::vector<std::string>{kLogsBuildID},
                                                 std::vector<std::string>{kLogsBuildID, "--schema"}}) {
      CallResult r = Get(args);
      ASSERT_TRUE(r.error) << status;
      EXPECT_EQ(r.error.Message(), want);
      EXPECT_EQ(r.out, "");
    }
  }
  // A null by-pk answer gives the same no-builds error as an empty list.
  cp.OnData("GetConnectorBuildDetailsByBuildId", R"({"connector_deployment_by_pk":null})");
  CallResult r = Get({kLogsBuildID});
  EXPECT_EQ(r.error.Message(), "No ConnectorBuilds found with specified parameters.");
}

// The schema comes out as JSON with one space of indent per level even when yaml is asked, and
// "null" when the build has none.
TEST_F(BuildCommands, GetSchema) {
  // One space per level whatever the format; null without a schema.
  CallResult r = Get({kLogsBuildID, "--schema", "--out", "yaml"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "{\n \"collections\": [\n  {\n   \"name\": \"users\"\n  }\n ],\n \"version\": 1\n}\n");
  cp.OnData("GetConnectorBuildDetailsByBuildId",
            R"({"connector_deployment_by_pk":)" + Deployment("deploy_success", "") + "}");
  r = Get({kLogsBuildID, "--schema"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

// Which list operation is sent depends on the flags given: project only, project with connector
// name, project with subgraph, or all three; a connector config counts as subgraph plus connector
// name.
TEST_F(BuildCommands, GetListPicksTheLookupByFlags) {
  // A config whose subgraph is app, used by the last case to override --subgraph-name other.
  box.WriteFile("app/connector/mydb/connector.yaml",
                "kind: Connector\nversion: v2\ndefinition:\n  name: mydb\n  subgraph: app\n"
                "  source: trelvo/postgres:v1.4.2\n  context: .\n");
  struct Case {
    std::vector<std::string> args;
    std::string resourceVars, op, opVars;
  };
  const std::string project = std::string(R"("projectId":")") + kProjectID + "\"";
  const std::string subgraph = std::string(R"("subgraphId":")") + kSubgraphID + "\"";
  // resourceVars carries subgraphName only when one is known, else null.
  for (const Case& c : {
           Case{{"-p", "p"}, R"({"projectName":"p","subgraphName":null})", "GetConnectorBuildsDetailsByProject",
                "{" + project + "}"},
           Case{{"-p", "p", "--connector-name", "mydb"}, R"({"projectName":"p","subgraphName":null})",
                "GetConnectorBuildDetailsByProjectConnectorName", "{" + project + R"(,"connectorName":"mydb"})"},
           Case{{"-p", "p", "--subgraph-name", "app"}, R"({"projectName":"p","subgraphName":"app"})",
                "GetConnectorBuildsDetailsByProjectSubgraph", "{" + project + "," + subgraph + "}"},
           Case{{"-p", "p", "--subgraph-name", "app", "--connector-name", "mydb"},
                R"({"projectName":"p","subgraphName":"app"})", "GetConnectorBuildDetailsByConnectorName",
                "{" + project + "," + subgraph + R"(,"connectorName":"mydb"})"},
           // The connector config names the subgraph and the connector.
           Case{{"--connector", "app/connector/mydb/connector.yaml", "-p", "p", "--subgraph-name", "other"},
                R"({"projectName":"p","subgraphName":"app"})", "GetConnectorBuildDetailsByConnectorName",
                "{" + project + "," + subgraph + R"(,"connectorName":"mydb"})"},
       }) {
    // Counted before the call so the check sees exactly one new request of the expected operation.
    size_t before = cp.Requests(c.op).size();
    CallResult r = Get(c.args);
    ASSERT_FALSE(r.error) << r.err;
    // The name lookup runs on every path, so its last request belongs to this call.
    EXPECT_EQ(cp.Requests("GetResourceIdsFromName").back().variables.dump(), c.resourceVars) << c.op;
    ASSERT_EQ(cp.Requests(c.op).size(), before + 1) << c.op;
    EXPECT_EQ(cp.Requests(c.op).back().variables.dump(), c.opVars);
    EXPECT_TRUE(Has(r.out, "| 01 Mar 24 10:00 UTC | app      | d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d | mypg      |"))
        << r.out;
  }
}

// An unknown --out is logged at error level and falls back to the table, with stdout the same as a
// plain table run.
TEST_F(BuildCommands, GetListTableAndUnknownFormat) {
  cp.OnData("GetConnectorBuildsDetailsByProject",
            R"({"connector_deployment":[)" + Deployment("deploy_success", R"("url":"https://u",)") + "," +
                Deployment("deploy_failed", "") + "]}");
  CallResult table = Get({"-p", "p"});
  ASSERT_FALSE(table.error) << table.err;
  CallResult xml = Get({"-p", "p", "--out", "xml"});
  ASSERT_FALSE(xml.error) << xml.err;
  EXPECT_EQ(xml.out, table.out);
  // The plain run logs no such line; LevelOf returns "" when the line is absent.
  EXPECT_EQ(LevelOf(xml.err, "Invalid output format, defaulting to table"), "error") << xml.err;
  EXPECT_EQ(LevelOf(table.err, "Invalid output format, defaulting to table"), "");
  CallResult yaml = Get({"-p", "p", "--out", "YAML"});
  ASSERT_FALSE(yaml.error) << yaml.err;
  // Four-space indentation, list items padded to it.
  EXPECT_TRUE(yaml.out.starts_with("-   creationTime: 05 Mar 24 14:07 UTC\n    subgraph: app\n")) << yaml.out;
  EXPECT_TRUE(Has(yaml.out, "\n    writeURL: https://u\n    status: deploy_success\n")) << yaml.out;
  EXPECT_TRUE(Has(yaml.out, "\n    readURL: null\n    writeURL: null\n    status: deploy_failed\n")) << yaml.out;
  EXPECT_TRUE(yaml.out.ends_with("    hubConnector: trelvo/postgres:v1.2.0\n\n")) << yaml.out;
  // Column widths follow the widest cell: the creation time and the build id set their columns
  // here.
  const std::string sep =
      "+---------------------+----------+--------------------------------------+-----------+-----------+-----------+"
      "----------------+------------------------+\n";
  EXPECT_EQ(table.out,
            sep +
                "|    CREATION TIME    | SUBGRAPH |          CONNECTORBUILD ID           | CONNECTOR | READ URL  | "
                "WRITE URL |     STATUS     |      HUBCONNECTOR      |\n" +
                sep +
                "| 05 Mar 24 14:07 UTC | app      | d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d | mydb      | https://u | "
                "https://u | deploy_success | trelvo/postgres:v1.2.0 |\n" +
                sep +
                "| 05 Mar 24 14:07 UTC | app      | d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d | mydb      |           | "
                "          | deploy_failed  | trelvo/postgres:v1.2.0 |\n" +
                sep);
}

// Empty lists and failed lookups or operations each give a fixed message.
TEST_F(BuildCommands, GetListFailures) {
  // No live builds: the same error in every format, nothing printed.
  cp.OnData("GetConnectorBuildsDetailsByProject", R"({"connector_deployment":[]})");
  // The no-builds error is the same in every format, with nothing printed before it.
  for (const std::string format : {"table", "json", "yaml"}) {
    CallResult r = Get({"-p", "p", "--out", format});
    ASSERT_TRUE(r.error) << format;
    EXPECT_EQ(r.error.Message(), "No ConnectorBuilds found with specified parameters.");
    EXPECT_EQ(r.out, "");
  }

  // Only project "gone" resolves to no nodes; any other name resolves to a project with no
  // subgraphs, so every --subgraph-name misses.
  cp.OnRequest("GetResourceIdsFromName", [](const RecordedRequest& req) {
    if (req.variables["projectName"] == "gone") return CannedResponse::Data(R"({"qox_projects_aggregate":{"nodes":[]}})");
    return CannedResponse::Data(std::string(R"({"qox_projects_aggregate":{"nodes":[{"id":")") + kProjectID +
                                R"(","name":"p","subgraphs":[]}]}})");
  });
  // This auth-hook message comes back as the invalid-session message, not as a fetch error.
  cp.On("GetConnectorBuildDetailsByProjectConnectorName",
        CannedResponse::Errors({{.message = "Authentication hook unauthorized this request"}}));
  cp.On("GetConnectorBuildsDetailsByProject", CannedResponse::Errors({{.message = "boom"}}));
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Other GraphQL errors arrive as "input: " plus the message and a newline, inside the fetch
  // error.
  for (const Case& c : {
           Case{{"-p", "gone"}, "Project \"gone\" not found on Trelvo QOX"},
           Case{{"-p", "p", "--subgraph-name", "nope"}, "Subgraph \"nope\" not found in Project \"p\""},
           Case{{"-p", "p", "--connector-name", "mydb"}, "Invalid user session. Login with `qox auth login` to continue."},
           Case{{"-p", "p"}, "Unable to fetch ConnectorBuild details: input: boom\n"},
       }) {
    CallResult r = Get(c.args);
    ASSERT_TRUE(r.error) << c.want;
    EXPECT_EQ(r.error.Message(), c.want);
  }
  // The by-connector-name path with the same plain error ends with an extra period, unlike the
  // by-project case above.
  cp.On("GetConnectorBuildDetailsByProjectConnectorName", CannedResponse::Errors({{.message = "boom"}}));
  EXPECT_EQ(Get({"-p", "p", "--connector-name", "mydb"}).error.Message(),
            "Unable to fetch ConnectorBuild details: input: boom\n.");
}

// ---- logs

// A page of log entries.
std::string Page(const std::string& entries, const std::string& token) {
  // An empty token is the last page; entries are spliced in as given, so a test can put null or
  // partial entries in.
  return R"({"connector_deployLogs":{"entries":[)" + entries + R"(],"page_token":")" + token + "\"}}";
}

// parseTime returns the fallback for empty input, turns RFC 3339 into UTC with a Z, and subtracts
// a duration from now.
TEST(LogTimes, ParseTime) {
  const auto now = kNow;
  struct Case {
    std::string in, want;
  };
  // Traced from 11:15:15: "1h30m" and "1.5h" both give 09:45:15; "250ms" gives 14.75; "3us7ns"
  // removes 0.000003007 s, giving 14.999996993.
  for (const Case& c : {
           Case{"", "created"},
           Case{"2024-03-26T11:05:15Z", "2024-03-26T11:05:15Z"},
           Case{"2024-03-26T13:05:15.25+02:00", "2024-03-26T11:05:15.25Z"},
           Case{"10m", "2024-03-26T11:05:15Z"},
           Case{"1h30m", "2024-03-26T09:45:15Z"},
           Case{"1.5h", "2024-03-26T09:45:15Z"},
           Case{"250ms", "2024-03-26T11:15:14.75Z"},
           Case{"3us7ns", "2024-03-26T11:15:14.999996993Z"},
           Case{".5s", "2024-03-26T11:15:14.5Z"},
       }) {
    auto got = parseTime(c.in, "created", now);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A number needs a unit, a unit takes no trailing text, space or sign, a date alone is not RFC
  // 3339, and "99999999999h" is too large; each gives the same message naming the input.
  for (const std::string bad : {"5", "m", "5x", "5mx", "-5m", ".m", "1h 2m", "yesterday", "2024-03-26", "99999999999h"}) {
    auto got = parseTime(bad, "created", now);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), "invalid input format: " + bad);
  }
  // One microsecond is added so the next round starts past the last line: .123456789 becomes
  // .123457789, .999999+02:00 rolls to 10:00:02Z in UTC, and unparseable text comes back
  // unchanged.
  for (const auto& [in, want] : std::map<std::string, std::string>{
           {"2024-03-01T10:00:01Z", "2024-03-01T10:00:01.000001Z"},
           {"2024-03-01T10:00:01.123456789Z", "2024-03-01T10:00:01.123457789Z"},
           {"2024-03-01T12:00:01.999999+02:00", "2024-03-01T10:00:02Z"},
           {"not a time", "not a time"},
       }) {
    EXPECT_EQ(getParseStartTimeForFollowLogs(in), want) << in;
  }
}

// Argument, flag and id checks fail before log requests; then a missing build is reported ahead of
// a bad --since.
TEST_F(BuildCommands, LogsRefusesBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::string usage = "; usage \"qox connector build logs <connector-build-id>\"";
  // Both no argument and two arguments give the same exact-one message with the usage.
  for (const Case& c : {
           Case{{kLogsBuildID, "--build", "--since", "5m"}, "can not use --since with --build"},
           Case{{}, "Expected 1 argument \"connector-build-id\"" + usage},
           Case{{kLogsBuildID, "x"}, "Expected 1 argument \"connector-build-id\"" + usage},
           Case{{"nope"}, "Invalid ConnectorBuild ID: ..."},
       }) {
    CallResult r = Logs(c.args);
    ASSERT_TRUE(r.error) << c.want;
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error.Message().starts_with(c.want.substr(0, c.want.size() - 3))) << r.error.Message();
    } else {
      EXPECT_EQ(r.error.Message(), c.want);
    }
  }
  Sandbox loggedOut;
  loggedOut.env = box.env;
  CallResult r = CallAdding(loggedOut, kGroup, [](qox::context::ExecutionContext& ec) { return NewCmdLogs(ec); },
                            {"connector", "build", "logs", kLogsBuildID});
  EXPECT_EQ(Messages(r.err), "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n");
  EXPECT_EQ(BuildRequests(), 0u);

  // The build is looked up first, so even a bad --since reports the missing build.
  cp.OnData("GetConnectorBuildDetailsByBuildId", R"({"connector_deployment_by_pk":null})");
  r = Logs({kLogsBuildID});
  EXPECT_EQ(r.error.Message(), "no connector deployed with given build id");
  r = Logs({kLogsBuildID, "--since", "soon"});
  EXPECT_EQ(r.error.Message(), "no connector deployed with given build id");
  // With the default build restored, the bad --since itself is the error, and no log page was ever
  // requested.
  cp.OnData("GetConnectorBuildDetailsByBuildId", FakeControlPlane::DefaultData("GetConnectorBuildDetailsByBuildId"));
  r = Logs({kLogsBuildID, "--since", "soon"});
  EXPECT_EQ(r.error.Message(), "invalid input format: soon");
  EXPECT_EQ(cp.Requests("GetDeployLogs").size(), 0u);
}

// Each page is printed in reverse, so a newest-first page comes out oldest first; null entries and
// entries without a payload are skipped; object payloads print compactly with sorted keys.
TEST_F(BuildCommands, LogsPrintsEachPageOldestFirst) {
  cp.OnRequest("GetDeployLogs", [](const RecordedRequest& req) {
    if (req.variables["page_token"] == "") {
      return CannedResponse::Data(Page(R"({"timestamp":"2024-03-01T10:00:04Z","payload":{"msg":"four","at":4}},)"
                                       R"(null,{"timestamp":"2024-03-01T10:00:03Z"},)"
                                       R"({"timestamp":"2024-03-01T10:00:02Z","payload":"two"})",
                                       "p2"));
    }
    if (req.variables["page_token"] == "p2") {
      return CannedResponse::Data(Page(R"({"timestamp":"2024-03-01T10:00:01Z","payload":1.5},)"
                                       R"({"timestamp":"2024-03-01T10:00:00Z","payload":["a",true]})",
                                       "p3"));
    }
    return CannedResponse::Errors({{.message = "page gone"}});
  });
  // The third page fails, yet the lines already printed stay in stdout.
  CallResult r = Logs({kLogsBuildID});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "input: page gone\n");
  EXPECT_EQ(r.out,
            "2024-03-01T10:00:02Z:\ttwo\n"
            "2024-03-01T10:00:04Z:\t{\"at\":4,\"msg\":\"four\"}\n"
            "2024-03-01T10:00:00Z:\t[\"a\",true]\n"
            "2024-03-01T10:00:01Z:\t1.5\n");
  // All page requests share the window from creation time to now; only the token changes.
  auto reqs = cp.Requests("GetDeployLogs");
  const std::vector<std::string> tokens = {"", "p2", "p3"};
  ASSERT_EQ(reqs.size(), tokens.size());
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].variables.dump(), std::string(R"({"deploymentId":")") + kLogsBuildID + R"(","start_time":")" +
                                            kCreated + R"(","end_time":"2024-03-26T11:15:15Z","page_token":")" +
                                            tokens[i] + "\"}");
  }

  // --since in either form, sent in UTC; --build reads the build log from
  // the creation time.
  cp.OnData("GetDeployLogs", Page("", ""));
  cp.OnData("GetBuildLogs", R"({"connector_buildLogs":{"entries":[{"timestamp":"t","payload":"built"}],"page_token":""}})");
  // "10m" is taken from kNow; the offset time is converted to UTC.
  for (const auto& [since, want] : std::map<std::string, std::string>{
           {"10m", "2024-03-26T11:05:15Z"}, {"2024-03-26T13:05:15+02:00", "2024-03-26T11:05:15Z"}}) {
    r = Logs({kLogsBuildID, "--since", since});
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(cp.Requests("GetDeployLogs").back().variables["start_time"], want);
  }
  size_t deploy = cp.Requests("GetDeployLogs").size();
  // --build reads GetBuildLogs from the creation time and sends no deploy-log request.
  r = Logs({kLogsBuildID, "--build"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "t:\tbuilt\n");
  EXPECT_EQ(cp.Requests("GetBuildLogs").back().variables["start_time"], kCreated);
  EXPECT_EQ(cp.Requests("GetDeployLogs").size(), deploy);
}

// A payload that clears the screen, sets the title and forges an entry stays
// on its line, shown.
TEST_F(BuildCommands, LogsShowEachEntryOnItsLine) {
  // ESC, BEL, newline, tab and the U+202E override are escaped (ESC as \e, BEL as \a), so one
  // entry stays on one line and cannot fake a second.
  cp.OnData("GetDeployLogs",
            Page(R"({"timestamp":"t\u001b[2J","payload":"a\u001b]0;x\u0007\nt:\tforged\u202e"})", ""));
  CallResult r = Logs({kLogsBuildID});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "t\\e[2J:\ta\\e]0;x\\a\\nt:\\tforged\\u202e\n");
}

// Tokens cycle p1, p2, p1; a repeated token stops paging with an error after three pages, printing
// all three.
TEST_F(BuildCommands, LogsStopWhenAPageTokenComesAgain) {
  // p1 -> p2 -> p1 ... for ever, in each round of --follow too.
  cp.OnRequest("GetDeployLogs", [](const RecordedRequest& req) {
    if (req.variables["page_token"] == "p1") {
      return CannedResponse::Data(Page(R"({"timestamp":"2024-03-01T10:00:02Z","payload":"two"})", "p2"));
    }
    return CannedResponse::Data(Page(R"({"timestamp":"2024-03-01T10:00:01Z","payload":"one"})", "p1"));
  });
  // Plain and --follow stop the same way, so a looping token cannot keep --follow requesting for
  // ever.
  for (const std::vector<std::string>& args : {std::vector<std::string>{kLogsBuildID}, {kLogsBuildID, "--follow"}}) {
    SCOPED_TRACE(args.size());
    size_t before = cp.Requests("GetDeployLogs").size();
    CallResult r = Logs(args);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.Message(),
              "the control plane gave a page token again after 3 pages: stopped paging the logs, which may be "
              "incomplete");
    EXPECT_EQ(r.out,
              "2024-03-01T10:00:01Z:\tone\n"
              "2024-03-01T10:00:02Z:\ttwo\n"
              "2024-03-01T10:00:01Z:\tone\n");
    // Three requests: the first (empty token), p1 and p2; the answer naming p1 again ends it.
    EXPECT_EQ(cp.Requests("GetDeployLogs").size() - before, 3u);
  }
}

// Each --follow round starts one microsecond past the newest timestamp seen; empty pages and lines
// without a timestamp leave the start as it is.
TEST_F(BuildCommands, LogsFollowMovesTheStartPastTheLastLine) {
  // A cancelable context bound to the run, so the test can end the --follow loop.
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  std::vector<std::string> rounds = {
      Page(R"({"timestamp":"2024-03-01T10:00:02.5Z","payload":"b"},{"timestamp":"2024-03-01T10:00:01Z","payload":"a"})",
           ""),
      Page("", ""),
      Page(R"({"payload":"no time"})", ""),
      Page(R"({"timestamp":"2024-03-01T10:00:03Z","payload":"c"})", ""),
  };
  // Request n answers rounds[n-1]; the fifth request cancels the context.
  cp.OnRequest("GetDeployLogs", [&, cancel = cancel](const RecordedRequest&) {
    size_t n = cp.Requests("GetDeployLogs").size();
    if (n > rounds.size()) {
      cancel();  // the interrupt; this round's answer may or may not arrive
      return CannedResponse::Data(Page("", ""));
    }
    return CannedResponse::Data(rounds[n - 1]);
  });
  // Cancellation ends --follow without an error.
  CallResult r = Logs({kLogsBuildID, "--follow"}, &ctx);
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out,
            "2024-03-01T10:00:01Z:\ta\n"
            "2024-03-01T10:00:02.5Z:\tb\n"
            ":\tno time\n"
            "2024-03-01T10:00:03Z:\tc\n");
  std::vector<std::string> starts;
  for (const auto& req : cp.Requests("GetDeployLogs")) starts.push_back(req.variables["start_time"]);
  // 02.5 moves the start to 02.500001, which holds through the empty page and the untimed line,
  // then 03 moves it to 03.000001.
  EXPECT_EQ(starts, (std::vector<std::string>{kCreated, "2024-03-01T10:00:02.500001Z", "2024-03-01T10:00:02.500001Z",
                                              "2024-03-01T10:00:02.500001Z", "2024-03-01T10:00:03.000001Z"}));
}

}  // namespace
}  // namespace qox::commands::connector::build::get_logs_test
