// A failed `supergraph build local` pointed back at the ".vqd" file, line and
// column of the failing value, and the hints that build warnings and
// messages call for, on the built binary.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing::build_errors_test {
namespace {

using nlohmann::ordered_json;

// The build project with one subgraph, "app": object 0 from a.vqd, object 1
// from b.vqd, object 2 from sub/c.vqd. Crash reports go to a loopback sink.
class BuildErrors : public ::testing::Test {
 protected:
  // Every test starts from the shared build project plus a supergraph.yaml that lists only
  // app/subgraph.yaml, and from this b.vqd. The positions the tests expect come from these
  // literals.
  void SetUp() override {
    WriteBuildProject(box);
    box.WriteFile("supergraph.yaml",
                  "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
    box.WriteFile("app/metadata/b.vqd",
                  "kind: ObjectType\n"
                  "version: v1\n"
                  "definition:\n"
                  "  name: Album\n"       // line 4, value at column 9
                  "  fields:\n"
                  "    - name: id\n"      // line 6, element at column 7
                  "      type: Int!\n");
    // Started before its Env() is merged into box.env, the environment every later box.Run is
    // given.
    cp.Start();
    box.env.merge(cp.Env());
    // A token is set so the build goes past the login check and reaches GenerateMetadataArtifacts.
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";

    // Records each POST to /api/<digits>/store/. Bodies are parsed with exceptions off, so a
    // non-JSON body becomes a discarded value instead of throwing inside the handler. The lock is
    // needed because the handler can run while a test reads or clears reports.
    sink.server().Post(R"(/api/(\d+)/store/)", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard l(mu);
      reports.push_back(ordered_json::parse(r.body, nullptr, false));
      w.set_content("{}", "application/json");
    });
    sink.Start();
    // The DSN names the sink's loopback port and a numeric project segment, which the route above
    // accepts.
    box.env["TRELVO_QOX_CRASH_REPORT_DSN"] = "http://k@127.0.0.1:" + std::to_string(sink.port()) + "/3";
  }

  // The build service rejects the document with this text.
  void Reject(const std::string& message) {
    // GenerateMetadataArtifacts then answers with one error whose message is this whole text. The
    // tests embed Object(...) in it for the CLI to find.
    cp.On("GenerateMetadataArtifacts", CannedResponse::Errors({{.message = message}}));
  }
  static std::string Object(const std::string& path) {
    // Builds the embedded error object with fixed message "m" and code "c". The path goes through
    // dump() so it is quoted and escaped. Example: Object("$.a") gives
    // {"message":"m","path":"$.a","code":"c"}.
    return R"({"message":"m","path":)" + ordered_json(path).dump() + R"(,"code":"c"})";
  }
  // Counts only events with an "exception" member. A discarded, unparseable body has no members,
  // so it is never counted.
  size_t CrashReports() {
    std::lock_guard l(mu);
    size_t n = 0;
    for (const auto& e : reports) n += e.contains("exception");
    return n;
  }
  // Called before each case so CrashReports and the secret scan see only that run's reports.
  void ClearReports() {
    std::lock_guard l(mu);
    reports.clear();
  }

  Sandbox box;
  FakeControlPlane cp;
  FakeServer sink;
  std::mutex mu;
  std::vector<ordered_json> reports;
};

// Keeps only stderr lines that parse to a JSON object. HINT lines, plain text, and JSON arrays or
// scalars are dropped.
std::vector<ordered_json> ReportLines(const std::string& err) {
  std::vector<ordered_json> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    auto j = ordered_json::parse(l, nullptr, false);
    if (j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

// The fields of a line but level, time and message, as "Key=value".
std::string Fields(const ordered_json& line) {
  // ordered_json keeps the logged member order, so expected strings also fix field order.
  // Non-strings are dumped as JSON: {"level":"error","Message":"m","Line":4} gives "Message=m
  // Line=4".
  std::string out;
  for (const auto& [k, v] : line.items()) {
    if (k == "level" || k == "time" || k == "message") continue;
    if (!out.empty()) out += ' ';
    out += k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

// The "Invalid metadata" line (or the error line with Message), or null.
ordered_json MappedLine(const std::string& err) {
  // Returns the first error-level object that has a "Message" member, else a null json that
  // callers test with is_null().
  for (const auto& l : ReportLines(err))
    if (l.value("level", "") == "error" && l.contains("Message")) return l;
  return nullptr;
}

// Each case points into object 1 (b.vqd). The mapped line must name the file, plus a line and
// column when the path reaches a position. The build must still fail with the summary as its last
// line.
TEST_F(BuildErrors, TheFailingValueIsNamedByFileLineAndColumn) {
  struct Case {
    std::string path;
    std::string fields;  // after Message, Code and Path
    size_t crashes = 0;
  } cases[] = {
      {"$.subgraphs[0].objects[1].definition.name", "File=app/metadata/b.vqd Line=4 Column=9"},
      {"$.subgraphs[0].objects[1]", "File=app/metadata/b.vqd"},
      {"$.subgraphs[0].objects[1].definition.fields[0].type", "File=app/metadata/b.vqd Line=6 Column=7"},
      // An optional key the document does not have: one crash report, and
      // the line keeps what was known.
      {"$.subgraphs[0].objects[1].definition.description", "File=app/metadata/b.vqd", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClearReports();
    // The object follows free text, so the CLI must find it inside the message rather than parse
    // the whole message.
    Reject("metadata build failed: " + Object(c.path));
    RunResult r = box.Run({"supergraph", "build", "local"});
    EXPECT_EQ(r.status, 1) << r.err;
    ordered_json line = MappedLine(r.err);
    ASSERT_FALSE(line.is_null()) << r.err;
    EXPECT_EQ(line.value("message", ""), "Invalid metadata");
    EXPECT_EQ(Fields(line), "Message=m Code=c Path=" + c.path + " " + c.fields);
    auto lines = ReportLines(r.err);
    ASSERT_FALSE(lines.empty());
    // The summary must be the last JSON line, after the mapped error.
    EXPECT_EQ(lines.back().value("level", ""), "error");
    EXPECT_EQ(lines.back().value("message", ""), "Building Supergraph failed.");
    // A mapped error never carries a hint.
    EXPECT_EQ(r.err.find("HINT"), std::string::npos) << r.err;
    EXPECT_EQ(CrashReports(), c.crashes);
    // Only the description case produces a report. Each report is scanned for the document's value
    // and for the service's message prefix.
    if (c.crashes) {
      std::lock_guard l(mu);
      for (const auto& e : reports) {
        // Neither the document nor the build service's message travels.
        EXPECT_EQ(e.dump().find("Album"), std::string::npos);
        EXPECT_EQ(e.dump().find("metadata build failed"), std::string::npos);
      }
    }
  }
}

// The build service's object is read as it came: a member under a secret's
// name with an object value before the path still maps the error, and a
// secret in its message stays hidden.
TEST_F(BuildErrors, TheObjectIsReadAsItCameAndItsSecretsHidden) {
  // The object has an extra "auth" member holding an object, placed before "path". Secrets appear
  // both in the text before the object and inside its message.
  Reject(R"(metadata build failed for password=mbs-Secret1: {"message":"bad Authorization: Bearer mbs-Secret2",)"
         R"("auth":{"role":"admin"},"path":"$.subgraphs[0].objects[0].definition.name","code":"c"})");
  // Debug level logs the most, so the leak checks below cover every line the run can write.
  RunResult r = box.Run({"supergraph", "build", "local", "--log-level", "debug"});
  EXPECT_EQ(r.status, 1) << r.err;
  ordered_json line = MappedLine(r.err);
  ASSERT_FALSE(line.is_null()) << r.err;
  EXPECT_EQ(line.value("message", ""), "Invalid metadata");
  EXPECT_EQ(Fields(line),
            "Message=bad Authorization: Bearer [REDACTED] Code=c Path=$.subgraphs[0].objects[0].definition.name "
            "File=app/metadata/a.vqd Line=5 Column=9");
  EXPECT_EQ(r.err.find("mbs-Secret"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("mbs-Secret"), std::string::npos) << r.out;
}

// A control plane's error keeps a terminal's colours: a secret's name in
// colour, or after another tool's prefix, still hides its value.
TEST_F(BuildErrors, ASecretNameInColourOrAfterAPrefixHidesItsValue) {
  // Two forms of a secret name. In the first, colour codes split "password" from its "=". In the
  // second, "token:" follows a column prefix. Both values must be hidden.
  Reject("metadata build failed: \x1b[36mpassword\x1b[0m=mbs-Secret3; app-1  | token: mbs-Secret4");
  RunResult r = box.Run({"supergraph", "build", "local", "--log-level", "debug"});
  EXPECT_EQ(r.status, 1) << r.err;
  // At least one [REDACTED] marker must appear, and neither value may leak on either stream.
  EXPECT_NE(r.err.find("[REDACTED]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("mbs-Secret"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("mbs-Secret"), std::string::npos) << r.out;
}

// Paths the CLI cannot turn into a file position. The debug line "failed to consume MBS error"
// gives the reason, and the error line still carries Message, Code and Path as received.
TEST_F(BuildErrors, PathsOfAnotherShapeAreExplainedAtDebugLevel) {
  struct Case {
    std::string path;
    std::string debug;   // the error of "failed to consume MBS error"; "" for none
    std::string fields;  // of the error line
  } cases[] = {
      {"$.subgraphs[0].name", "Unhandled Subgraph JSONPath. Only 4 fragments found",
       "Message=m Code=c Path=$.subgraphs[0].name"},
      {"$.subgraphs[0].name.x", "Subgraph name error", "Message=m Code=c Path=$.subgraphs[0].name.x"},
      {"$.foo", "Invalid rootfield foo", "Message=m Code=c Path=$.foo"},
      {"$.subgraphs[0].objects[1].definition[*]", "Unhandled JSONPath fragment jsonpath.Wildcard",
       "Message=m Code=c Path=$.subgraphs[0].objects[1].definition[*] File=app/metadata/b.vqd"},
      {"$.subgraphs[0].objects.x", "parsing index \"x\": invalid syntax",
       "Message=m Code=c Path=$.subgraphs[0].objects.x"},
      {"", "", "Message=m Code=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reject("failed: " + Object(c.path));
    RunResult r = box.Run({"supergraph", "build", "local", "--log-level", "debug"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string debug;
    // If several lines match, the last one's error is kept.
    for (const auto& l : ReportLines(r.err))
      if (l.value("message", "") == "failed to consume MBS error") debug = l.value("error", "");
    EXPECT_EQ(debug, c.debug) << r.err;
    ordered_json line = MappedLine(r.err);
    ASSERT_FALSE(line.is_null()) << r.err;
    EXPECT_EQ(Fields(line), c.fields);
    EXPECT_EQ(line.value("message", ""), c.path.empty() ? "" : "Invalid metadata");
    EXPECT_NE(r.err.find("Building Supergraph failed."), std::string::npos) << r.err;
  }
  // Reports are not cleared in this loop, so zero here covers all six runs.
  EXPECT_EQ(CrashReports(), 0u);
}

TEST_F(BuildErrors, UnmappedErrorsReachTheUserUnchanged) {
  // An HTML 500 body holds no object. It reaches the user as its own message ending in a newline,
  // with no mapped line, summary or hint.
  cp.On("GenerateMetadataArtifacts", CannedResponse::Status(500, "<html><body>Server Error</body></html>"));
  RunResult r = box.Run({"supergraph", "build", "local"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(MappedLine(r.err).is_null()) << r.err;
  EXPECT_NE(Messages(r.err).find("<html><body>Server Error</body></html>\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Building Supergraph failed."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("HINT"), std::string::npos) << r.err;

  // An unmapped message that names a known sentence gets its codemod hint, framed by blank lines.
  const std::string sentence =
      "the aggregate expression AlbumAgg defines a graphql section and so query.aggregate must be set in the "
      "GraphqlConfig";
  Reject(sentence);
  r = box.Run({"supergraph", "build", "local"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Messages(r.err).find(sentence), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n\nHINT Add aggregate configuration to the GraphqlConfig: qox codemod "
                       "upgrade-graphqlconfig-aggregate\n\n"),
            std::string::npos)
      << r.err;

  // Once mapped, the error the user gets is the mapping's: no hint.
  Reject(sentence + " " + Object("$.subgraphs[0].objects[1]"));
  r = box.Run({"supergraph", "build", "local"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("HINT"), std::string::npos) << r.err;
}

TEST_F(BuildErrors, LongSingleLineErrors) {
  const std::string filler(200 * 1000, 'x');
  Reject(filler + " " + Object("$.subgraphs[0].objects[1].definition.name"));
  RunResult r = box.Run({"supergraph", "build", "local"});
  EXPECT_EQ(r.status, 1);
  ordered_json line = MappedLine(r.err);
  ASSERT_FALSE(line.is_null()) << r.err.substr(0, 2000);
  EXPECT_EQ(line["Line"], 4);

  // A "{" that opens no valid object is not mapped, and the whole text still reaches stderr
  // unchanged.
  Reject(filler + " {" + filler);
  r = box.Run({"supergraph", "build", "local"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(filler + " {" + filler), std::string::npos);
  EXPECT_TRUE(MappedLine(r.err).is_null());
}

// Two of the three warnings match known sentences. The third is logged without a hint.
TEST_F(BuildErrors, WarningsThenTheirHintsThenTheEngineHints) {
  cp.OnData("GenerateMetadataArtifacts",
            ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", "",
                            {"the model Albums has defined a selectAggregate graphql API, but it will not appear in "
                             "the GraphQL API unless query.aggregate.filterInputFieldName is also configured in "
                             "GraphqlConfig",
                             "ObjectBooleanExpressionType is deprecated in favour of BooleanExpressionType. Please "
                             "consider upgrading AlbumBoolExp",
                             "something else"}));
  RunResult r = box.Run({"supergraph", "build", "local"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t lastWarn = r.err.rfind("{\"level\":\"warn\"");
  ASSERT_NE(lastWarn, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"message\":\"something else\""), std::string::npos) << r.err;
  // The warnings' hints come in a fixed order, not the warnings' order: the BooleanExpressionType
  // hint leads even though its warning came second. Both are followed by the engine's two hints,
  // and nothing follows them.
  const std::string hints =
      "HINT To upgrade to BooleanExpressionType: qox codemod upgrade-object-boolean-expression-types\n"
      "HINT To upgrade the GraphqlConfig: qox codemod upgrade-graphqlconfig-aggregate\n"
      "HINT Run your local Engine: qox run docker-start\n"
      "HINT Open local dev console: qox console --local\n";
  ASSERT_GE(r.err.size(), hints.size());
  EXPECT_EQ(r.err.substr(r.err.size() - hints.size()), hints) << r.err;
  EXPECT_LT(lastWarn, r.err.size() - hints.size());
}

}  // namespace
}  // namespace qox::testing::build_errors_test
