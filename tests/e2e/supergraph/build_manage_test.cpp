// The build management commands of `supergraph build` on the built binary
// against the fake control plane, with the machine in a zone east of UTC:
// listings and details with their times, apply, delete on a terminal, the
// schema diff with its exit status, and the self-hosted engine address.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/settings.h"
#include "tests/support/fake_collector.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::build_manage_test {
namespace {

// The exact text shared by every case that gives no project.
constexpr const char* kProjectMissing =
    "Project name not found. Use \"--project\" flag to specify a Project name.";

// Each test runs the binary with a token, a configured console host and a zone east of UTC. Tests
// pass only the words after "supergraph build".
class SupergraphBuilds : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.Start();
    box.env.merge(cp.Env());
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // set-self-hosted-engine-url builds console_url from this host. Diff's link does not use it.
    box.env["TRELVO_QOX_CONSOLE_HOST"] = "https://configured.example.test";
    // Asia/Kolkata is UTC+5:30, so 2024-05-01T10:00:00.5Z is shown as 15:30:00 IST, with the
    // fraction dropped.
    box.env["TZ"] = "Asia/Kolkata";
  }
  // args is taken by value, so prepending the command words leaves the caller's vector unchanged.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"supergraph", "build"});
    return box.Run(args);
  }
  // A project whose current context holds project: p and the given extra line.
  void ProjectWithContext(const std::string& extra = "") {
    // extra must be indented six spaces and end with a newline to land under the default context,
    // as in "      selfHostedDataPlane: true\n".
    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                  "      project: p\n" + extra);
  }
  // Counts every request made for op since the control plane started, so tests compare before and
  // after values.
  size_t Count(const std::string& op) const { return cp.Requests(op).size(); }

  Sandbox box;
  FakeControlPlane cp;
};

TEST_F(SupergraphBuilds, ListingTimesAndFormats) {
  // The build has a null description and environment and an empty isApplied list.
  cp.OnData("ListBuildsByProjectName",
            R"({"builds":[{"id":"1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7081","version":"v1","fqdn":"v1.example.app",)"
            R"("isApplied":[],"environment":null,"description":null,"created_at":"2024-05-01T10:00:00.5Z"}]})");
  RunResult table = Run({"get", "--project", "p"});
  ASSERT_EQ(table.status, 0) << table.err;
  for (const char* header : {"BUILD VERSION", "IS APPLIED", "FQDN", "DESCRIPTION", "CREATED AT"}) {
    EXPECT_TRUE(Has(table.out, header)) << table.out;
  }
  // In the table, a null description becomes an empty cell and an empty isApplied becomes false.
  EXPECT_TRUE(Has(table.out, "| v1            | false      | v1.example.app |             | Wed, 01 May 2024 15:30:00 IST |"))
      << table.out;
  EXPECT_EQ(cp.Requests("ListBuildsByProjectName").back().variables.dump(), R"({"projectName":"p"})");

  // Upper-case "JSON" is accepted here. The JSON keeps the received created_at, and null
  // description becomes "".
  RunResult json = Run({"get", "--project", "p", "--out", "JSON"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[\n  {\n    \"version\": \"v1\",\n    \"description\": \"\",\n    \"fqdn\": \"v1.example.app\",\n"
                      "    \"is_applied\": false,\n    \"created_at\": \"2024-05-01T10:00:00.5Z\"\n  }\n]\n");

  // An unknown format falls back to the same table byte for byte and logs a warning.
  RunResult xml = Run({"get", "--project", "p", "--out", "xml"});
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_EQ(xml.out, table.out);
  EXPECT_EQ(LevelOf(xml.err, "Invalid output format, defaulting to table"), "warn") << xml.err;

  // With no builds the table prints nothing and an info line says so. json gives "[]\n" and yaml
  // "[]\n\n".
  cp.OnData("ListBuildsByProjectName", R"({"builds":[]})");
  RunResult none = Run({"get", "--project", "p"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(LevelOf(none.err, "No SupergraphBuilds found for Project \"p\""), "info") << none.err;
  EXPECT_EQ(Run({"get", "--project", "p", "--out", "json"}).out, "[]\n");
  EXPECT_EQ(Run({"get", "--project", "p", "--out", "yaml"}).out, "[]\n\n");
}

TEST_F(SupergraphBuilds, RefusalsAndFailures) {
  // Both read operations now fail with the same message. The cases show how each command words it.
  cp.On("DescribeBuild", CannedResponse::Errors({{.message = "operation not allowed"}}));
  cp.On("ListBuildsByProjectName", CannedResponse::Errors({{.message = "operation not allowed"}}));
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the error line's message, from its start
    size_t requests;
  };
  for (const Case& c : {
           // Cases expecting no request fail on argument or project checks before calling the
           // control plane.
           Case{{"get", "a", "b"}, "Too many args. Only one supergraph-build-version can be specified at a time\n", 0},
           Case{{"get"}, kProjectMissing, 0},
           Case{{"get", "--ci"}, kProjectMissing, 0},
           Case{{"apply"}, "Expected 1 argument \"supergraph-build-version\"; usage \"qox supergraph build apply "
                           "<supergraph-build-version>\"\n", 0},
           Case{{"delete", "v1", "v2"}, "Expected 1 argument \"supergraph-build-version\"; usage", 0},
           Case{{"diff", "a"}, "Expected 2 arguments \"old-build-version\" and \"new-build-version\"; usage", 0},
           Case{{"get", "-p", "p"}, "Get SupergraphBuilds failed: Project \"p\" not found on Trelvo QOX\n", 1},
           // The details request maps only an unauthorised session.
           Case{{"get", "v1", "-p", "p"}, "Get SupergraphBuild failed: input: operation not allowed\n", 1},
       }) {
    // Counts requests of every operation, so a case that calls an unexpected operation is also
    // caught.
    size_t before = cp.Requests().size();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    // No failure writes anything to stdout.
    EXPECT_EQ(r.out, "");
    std::string messages = Messages(r.err);
    EXPECT_TRUE(Has(messages, c.want)) << messages;
    EXPECT_EQ(cp.Requests().size(), before + c.requests) << c.args.front();
  }
}

// On a terminal the log is in its console form. A control plane's message
// that sets the window title, clears the screen, forges a log line and sends
// a C1 CSI and a right-to-left override is shown on its one line, escaped:
// no escape sequence reaches the terminal but the spinner's own.
TEST_F(SupergraphBuilds, AControlPlaneMessageIsShownNotObeyedOnTheTerminal) {
  // The message holds an OSC title, a screen clear, a newline followed by a forged log line, a
  // two-byte C1 CSI and a right-to-left override.
  cp.On("DescribeBuild", CannedResponse::Errors({{.message = "locked\x1b]0;owned\x07\x1b[2J\n1:00PM INF Build "
                                                             "applied \xc2\x9b" "2J\u202e"}}));
  PtyResult r = RunInPty(box, {"supergraph", "build", "get", "v1", "-p", "p"}, {});
  EXPECT_EQ(r.status, 1) << r.output;
  std::string rest = r.output;
  // Removes only the spinner's own sequences: cursor hide and show, line erase, and colour reset.
  // Any ESC, BEL, C1 CSI or override left counts as reaching the terminal.
  RE2::GlobalReplace(&rest, R"(\x1b\[(\?25[lh]|2?K|0m))", "");
  for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\u202e"}) {
    EXPECT_EQ(rest.find(raw), std::string::npos) << r.output;
  }
  const std::vector<std::string> screen = ScreenLines(r.output);
  const std::string shown = R"( ERR Get SupergraphBuild failed: input: locked\e]0;owned\a\e[2J\n1:00PM INF Build applied )"
                            R"(\u009b2J\u202e)";
  EXPECT_EQ(std::count_if(screen.begin(), screen.end(), [&](const std::string& l) { return l.ends_with(shown); }), 1)
      << r.output;
  // No screen line starts with the forged time, so the embedded newline did not break the message
  // onto its own line.
  EXPECT_EQ(std::count_if(screen.begin(), screen.end(), [](const std::string& l) { return l.starts_with("1:00PM"); }),
            0)
      << r.output;
}

TEST_F(SupergraphBuilds, Details) {
  FakeCollector collector;
  box.env.merge(collector.Env());
  const std::string build = R"({"created_at":"2024-05-01T10:00:00.5Z","description":null,"version":"v1",)"
                            R"("environment":null,"fqdn":"v1.example.app","isApplied":[{"name":"default"}]})";
  // One build with a non-empty isApplied (shown as true), and two subgraph builds. These are
  // joined as name:version in received order, giving "a:1, b:2".
  cp.OnData("DescribeBuild", R"({"qox_build":[)" + build + R"(],"qox_subgraph_composes_supergraph":[)"
                             R"({"subgraph_build":{"subgraph":{"name":"a"},"version":"1"}},)"
                             R"({"subgraph_build":{"subgraph":{"name":"b"},"version":"2"}}]})");
  RunResult r = Run({"get", "v1", "-p", "p"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "+--------------------+-------------------------------+\n"
            "| Build Version      | v1                            |\n"
            "+--------------------+-------------------------------+\n"
            "| FQDN               | v1.example.app                |\n"
            "+--------------------+-------------------------------+\n"
            "| Is Applied         | true                          |\n"
            "+--------------------+-------------------------------+\n"
            "| Created At         | Wed, 01 May 2024 15:30:00 IST |\n"
            "+--------------------+-------------------------------+\n"
            "| Composed Subgraphs | a:1, b:2                      |\n"
            "+--------------------+-------------------------------+\n");
  EXPECT_EQ(cp.Requests("DescribeBuild").back().variables.dump(), R"({"projectName":"p","version":"v1"})");
  // Showing details also sends the collector a payload whose build_version is the one asked for.
  EXPECT_EQ(collector.OnlyPayload().value("build_version", ""), "v1");

  RunResult json = Run({"get", "v1", "-p", "p", "--out", "json"});
  EXPECT_TRUE(Has(json.out, "\"created_at\": \"2024-05-01T10:00:00.5Z\",\n  \"composedSubgraph\": \"a:1, b:2\"\n}\n"))
      << json.out;

  // Another format: the error line with its full stop, no composition, the
  // time as received.
  RunResult xml = Run({"get", "v1", "-p", "p", "--out", "xml"});
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_EQ(LevelOf(xml.err, "Invalid output format, defaulting to table."), "error") << xml.err;
  // Without the composition row, the first column narrows to "Created At"'s width. The time
  // ignores TZ and is shown in UTC.
  EXPECT_TRUE(Has(xml.out, "| Created At    | Wed, 01 May 2024 10:00:00 UTC |")) << xml.out;
  EXPECT_FALSE(Has(xml.out, "Composed")) << xml.out;

  // Zero builds and two builds fail with different messages. Only exactly one build is shown.
  for (const auto& [builds, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "Could not find SupergraphBuild information.\n"},
           {build + "," + build, "Invalid get SupergraphBuild response.\n"},
       }) {
    cp.OnData("DescribeBuild", R"({"qox_build":[)" + builds + R"(],"qox_subgraph_composes_supergraph":[]})");
    RunResult bad = Run({"get", "v1", "-p", "p"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(Has(Messages(bad.err), want)) << bad.err;
  }
}

TEST_F(SupergraphBuilds, Apply) {
  ProjectWithContext("      selfHostedDataPlane: true\n");
  const std::string success = "SupergraphBuild version \"v1\" applied to project \"p\" successfully";

  // The flag overrides the context's selfHostedDataPlane: true, so ApplyBuild is called and its
  // answer's api_url is printed.
  RunResult hosted = Run({"apply", "v1", "--out", "json", "--self-hosted-data-plane=false"});
  ASSERT_EQ(hosted.status, 0) << hosted.err;
  EXPECT_EQ(hosted.out, "{\n  \"api_url\": \"https://pet-lion-2649.example.app/graphql\"\n}\n");
  EXPECT_EQ(LevelOf(hosted.err, success), "info") << hosted.err;
  EXPECT_EQ(cp.Requests("ApplyBuild").back().variables.dump(), R"({"buildVersion":"v1","projectName":"p"})");

  // The self-hosted path prints an observability hostname, which the CLI decodes from
  // control_plane_key.
  cp.OnData("ApplySupergraphBuildForSelfHosted",
            R"({"qoxApplySupergraphForSelfHostedDataPlane":{"build_id":null,"control_plane_key":"b2JzLmV4YW1wbGU="}})");
  RunResult self = Run({"apply", "v1", "--out", "json"});
  ASSERT_EQ(self.status, 0) << self.err;
  EXPECT_EQ(self.out, "{\n  \"observability_hostname\": \"obs.example\"\n}\n");
  EXPECT_TRUE(Has(Messages(self.err), success)) << self.err;
  // Unlike the listing, upper-case "JSON" is not taken as JSON here, so the table is printed.
  RunResult upper = Run({"apply", "v1", "--out", "JSON"});
  EXPECT_EQ(upper.out,
            "+------------------------+-------------+\n| Observability Hostname | obs.example |\n"
            "+------------------------+-------------+\n");

  cp.OnData("ApplySupergraphBuildForSelfHosted",
            R"({"qoxApplySupergraphForSelfHostedDataPlane":{"build_id":null,"control_plane_key":"not base64!"}})");
  // The apply request is still made once. The failure comes from decoding its answer, and no
  // success line is logged.
  size_t before = Count("ApplySupergraphBuildForSelfHosted");
  RunResult bad = Run({"apply", "v1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(Count("ApplySupergraphBuildForSelfHosted"), before + 1);
  EXPECT_TRUE(Has(Messages(bad.err),
                  "Error decoding control plane key into observability hostname: illegal base64 data at input byte 3\n"))
      << bad.err;
  EXPECT_FALSE(Has(bad.err, success));
}

TEST_F(SupergraphBuilds, Delete) {
  const std::string question = "Are you sure that you want to delete the SupergraphBuild \"v1\"? This action is irreversible.";
  // On a terminal, answering "n" cancels with status 0 and sends no DeleteBuild.
  PtyResult no = RunInPty(box, {"supergraph", "build", "delete", "v1", "-p", "p"}, {{question, "n\r"}});
  EXPECT_EQ(no.status, 0) << no.output;
  EXPECT_TRUE(Has(no.output, "Operation cancelled. SupergraphBuild \"v1\" was not deleted.")) << no.output;
  EXPECT_EQ(Count("DeleteBuild"), 0u);

  // Without a terminal the question cannot be asked.
  RunResult noTerminal = Run({"delete", "v1", "-p", "p"});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_EQ(Count("DeleteBuild"), 0u);

  // --no-prompt skips the question and deletes.
  RunResult yes = Run({"delete", "v1", "-p", "p", "--no-prompt"});
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(yes.out, "");
  EXPECT_EQ(LevelOf(yes.err, "SupergraphBuild \"v1\" deleted successfully"), "info") << yes.err;
  EXPECT_EQ(cp.Requests("DeleteBuild").back().variables.dump(), R"({"buildVersion":"v1","projectName":"p"})");

  // An answer whose message is "failed" makes the command fail with status 1.
  cp.OnData("DeleteBuild", R"({"qoxDeleteBuild":{"message":"failed"}})");
  RunResult failed = Run({"delete", "v1", "-p", "p", "--no-prompt"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(Has(Messages(failed.err), "Delete SupergraphBuild failed.\n")) << failed.err;
}

// One schema change with the given criticality level and message, a null reason and path, and type
// FIELD_REMOVED.
std::string Change(const std::string& level, const std::string& message) {
  return R"({"criticality":{"level":")" + level + R"(","reason":null},"message":")" + message +
         R"(","path":null,"type":"FIELD_REMOVED"})";
}
// Joins the changes with commas. No changes gives "changes":[].
std::string DiffAnswer(const std::vector<std::string>& changes) {
  std::string list;
  for (const auto& c : changes) list += (list.empty() ? "" : ",") + c;
  return R"({"generateApiDiff":{"graphql_schema_diff_v1":{"changes":[)" + list + "]}}}";
}

TEST_F(SupergraphBuilds, Diff) {
  // The link is built from the compiled-in settings::kConsoleHost, not from
  // TRELVO_QOX_CONSOLE_HOST.
  const std::string link = std::string(settings::kConsoleHost) + "/project/p/build/new/builds/compare-builds/old";
  cp.OnData("GenerateApiDiff", DiffAnswer({Change("NON_BREAKING", "n1"), Change("DANGEROUS", "d1"),
                                           Change("NON_BREAKING", "n2"), Change("DANGEROUS", "d2")}));
  // Surrounding whitespace is trimmed from the versions before they are sent.
  RunResult r = Run({"diff", " old ", "new\t", "-p", "p"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cp.Requests("GenerateApiDiff").back().variables.dump(),
            R"({"comparedBuildVersion":"new","referenceBuildVersion":"old","projectName":"p"})");
  // The key column is as wide as its longest key (kw) and the value column as wide as the link
  // (w). Both lambdas read kw by reference, so setting kw at 778 changes later rows.
  const size_t w = link.size();
  size_t kw = 12;  // "NON_BREAKING"
  auto line = [&] { return "+" + std::string(kw + 2, '-') + "+" + std::string(w + 2, '-') + "+\n"; };
  auto row = [&](const std::string& k, const std::string& v) {
    return "| " + k + std::string(kw - k.size(), ' ') + " | " + v + std::string(w - v.size(), ' ') + " |\n";
  };
  // Rows of the same level are separated by a line with a blank key cell: 14 spaces, that is kw +
  // 2 with kw = 12.
  auto merged = "+              +" + std::string(w + 2, '-') + "+\n";
  // DANGEROUS is listed before NON_BREAKING although a NON_BREAKING change came first. Within a
  // level, received order is kept.
  EXPECT_EQ(r.out, line() + row("DANGEROUS", "d1") + merged + row("", "d2") + line() + row("NON_BREAKING", "n1") +
                       merged + row("", "n2") + line() + row("Console URL", link) + line());
  EXPECT_FALSE(Has(r.err, "No changes detected."));

  cp.OnData("GenerateApiDiff", DiffAnswer({Change("BREAKING", "b1"), Change("NON_BREAKING", "n1"),
                                           Change("BREAKING", "b2")}));
  // Breaking changes set status 1 even though the JSON is printed. The JSON keeps received order
  // across levels.
  RunResult breaking = Run({"diff", "old", "new", "-p", "p", "--out", "json"});
  EXPECT_EQ(breaking.status, 1);
  EXPECT_TRUE(Has(breaking.out, "\"message\": \"b1\"")) << breaking.out;
  EXPECT_LT(breaking.out.find("n1"), breaking.out.find("b2"));  // as received
  EXPECT_TRUE(Has(breaking.out, "\"console_url\": \"" + link + "\"\n}\n")) << breaking.out;
  EXPECT_TRUE(Has(Messages(breaking.err), "Detected 2 breaking changes.\n")) << breaking.err;

  cp.OnData("GenerateApiDiff", DiffAnswer({}));
  // With no changes, the table holds only the link row, so the key column shrinks to "Console
  // URL".
  RunResult none = Run({"diff", "old", "new", "-p", "p"});
  EXPECT_EQ(none.status, 0) << none.err;
  kw = 11;  // "Console URL"
  EXPECT_EQ(none.out, line() + row("Console URL", link) + line());
  EXPECT_TRUE(Has(none.err, "\nNo changes detected.\n")) << none.err;
  RunResult noneJSON = Run({"diff", "old", "new", "-p", "p", "--out", "json"});
  EXPECT_EQ(noneJSON.out, "{\n  \"console_url\": \"" + link + "\"\n}\n");

  // A lower-case "breaking" is an unknown level. The whole diff fails with nothing on stdout,
  // although d1 is valid.
  cp.OnData("GenerateApiDiff", DiffAnswer({Change("DANGEROUS", "d1"), Change("breaking", "b1")}));
  RunResult unknown = Run({"diff", "old", "new", "-p", "p"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(Has(Messages(unknown.err), "Unknown criticaly level for diff: breaking\n")) << unknown.err;
}

TEST_F(SupergraphBuilds, SetSelfHostedEngineURL) {
  // isForced is sent as false when not given. graphql_url is "/graphql" appended to the URL as
  // given, so its trailing slash stays.
  RunResult r = Run({"set-self-hosted-engine-url", "http://h:3000/", "--build-version", "v", "--project", "p",
                     "--out", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cp.Requests("SetBuildUrlForSelfHosted").back().variables.dump(),
            R"({"buildUrl":"http://h:3000/","buildVersion":"v","projectName":"p","isForced":false})");
  EXPECT_EQ(r.out, "{\n  \"console_url\": \"https://configured.example.test/project/p\",\n"
                   "  \"graphql_url\": \"http://h:3000//graphql\",\n  \"project_name\": \"p\"\n}\n");
  // Upper-case "JSON" again gives the table, whose key column is padded to the longest key.
  RunResult table = Run({"set-self-hosted-engine-url", "http://h:3000/", "--build-version", "v", "-p", "p",
                         "--out", "JSON"});
  EXPECT_TRUE(Has(table.out, "| Graphql Url  | http://h:3000//graphql ")) << table.out;

  size_t before = cp.Requests().size();
  // Without --build-version the command fails before sending any request.
  RunResult missing = Run({"set-self-hosted-engine-url", "http://h:3000", "-p", "p"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(Messages(missing.err), "build-version")) << missing.err;
  EXPECT_EQ(cp.Requests().size(), before);
}

}  // namespace
}  // namespace qox::testing::build_manage_test
