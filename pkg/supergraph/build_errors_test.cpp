/*
 * Tests the mapping of build-service errors to source positions, the extraction of the trailing
 * JSON object, the aggregate hint and the warning hints. The BuildErrors fixture writes two .vqd
 * files into a temporary working directory and reads them into a one-subgraph build document. It
 * also starts a fake crash-report sink whose received events are kept under a mutex. Reset gives
 * each case a fresh log sink and an empty event list, so lines and crashes are counted per case.
 * Lines parses the JSON log output line by line, Crashes keeps the exception events, and Fields
 * renders an error line's fields in order as one comparable string.
 */
#include "pkg/supergraph/build_errors.h"

#include "pkg/redact/redact.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>

#include "pkg/gql/client.h"
#include "pkg/hints/hints.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/metadata/vqd_file.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::supergraph::build_errors_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A project's metadata under a working directory of its own: object 0 of
// subgraph 0 comes from app/metadata/a.vqd, objects 1 and 2 from b.vqd; a
// crash-report sink records what reaches it.
class BuildErrors : public ::testing::Test {
 protected:
  // The canonical form of the temporary directory is used both as the working directory and as the
  // base given to ReadVQDFiles, so the two agree even when the temporary path runs through a
  // symbolic link.
  void SetUp() override {
    work_ = fs::canonical(dir_.path());
    oldWd_ = fs::current_path();
    // From here on, relative paths (the written files and the directory list given to
    // ReadVQDFiles) resolve against work_; TearDown puts back oldWd_ because the working directory
    // belongs to the whole process.
    fs::current_path(work_);
    fs::create_directories("app/metadata");
    qox::testing::WriteAll("app/metadata/a.vqd",
                           "kind: ObjectType\n"
                           "version: v1\n"
                           "definition:\n"
                           "  name: Artist\n");
    // b.vqd holds two documents separated by "---", which gives objects 1 and 2. The extra spaces
    // before Album put its value at column 11: 2 spaces, "name:" and 3 spaces make 10 characters.
    // In a.vqd the value is at column 9, so the cases can tell the two files apart by column.
    qox::testing::WriteAll("app/metadata/b.vqd",
                           "kind: ObjectType\n"   // 1
                           "version: v1\n"
                           "definition:\n"
                           "  name:   Album\n"    // 4, value at column 11
                           "  fields:\n"
                           "    - name: id\n"     // 6, element at column 7
                           "      type: Int!\n"
                           "    - name: title\n"  // 8
                           "      type: String\n"
                           "---\n"
                           "kind: Model\n"
                           "definition:\n"
                           "  name: Albums\n");
    auto objs = metadata::ReadVQDFiles<metadata::V2SubgraphObject>({"app/metadata"}, work_.string());
    ASSERT_TRUE(objs) << objs.error().Message();
    // The path cases depend on this count and order: index 0 is Artist from a.vqd, 1 is Album and
    // 2 is Albums from b.vqd, so objects[3] is past the end.
    ASSERT_EQ(objs->size(), 3u);
    md_ = metadata::NewV2Metadata({metadata::NewV2Subgraph(types::SrcInfoVal(std::string("app")), std::move(*objs))});

    // Every store request is answered with an empty JSON object and its body is kept; with
    // allow_exceptions false, a body that is not JSON is kept as a discarded value instead of
    // throwing inside the handler.
    sink_.server().Post(R"(/api/(\d+)/store/)", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard l(mu_);
      events_.push_back(ordered_json::parse(r.body, nullptr, false));
      w.set_content("{}", "application/json");
    });
    sink_.Start();
    // The DSN sends crash reports to the local sink under project 5, which the route pattern
    // accepts; Init must succeed, or the crash counts below would be zero for the wrong reason.
    ASSERT_FALSE(static_cast<bool>(sentry::Init({.Dsn = "http://k@127.0.0.1:" + std::to_string(sink_.port()) + "/5"})));

    run_.Stderr = &err_;
    // Reset installs the logger and crash scope that every test reads; colours are turned off so
    // hint text compares as plain strings without escape codes.
    Reset();
    hints::SetColorsEnabled(false);
  }
  // A fresh log and crash sink.
  void Reset() {
    // A new sink per call means Lines sees only the current case's output; the crash scope is
    // rebuilt so that it logs through the new logger and writes to err_.
    lines_ = std::make_shared<log::StringSink>();
    run_.Logger = log::Logger::Json(lines_);
    run_.Crash = {
        .command = "qox supergraph build local", .logger = run_.Logger, .err = &err_, .buildVersion = "v1.2.3"};
    // events_ is cleared under the same mutex the sink's handler takes, since the handler may run
    // at the same time as the test.
    std::lock_guard l(mu_);
    events_.clear();
  }
  void TearDown() override { fs::current_path(oldWd_); }

  // The crash events the sink received (each report also sends a message).
  std::vector<ordered_json> Crashes() {
    std::lock_guard l(mu_);
    std::vector<ordered_json> out;
    for (const auto& e : events_)
      if (e.contains("exception")) out.push_back(e);
    return out;
  }
  std::vector<ordered_json> Lines() const {
    std::vector<ordered_json> out;
    // Each sink line must be a whole JSON object; a malformed line makes parse throw and fails the
    // test.
    std::istringstream in(lines_->str());
    for (std::string l; std::getline(in, l);) out.push_back(ordered_json::parse(l));
    return out;
  }

  // Shapes a text like the build service's error: a prefix, then the object at the end of the same
  // line. dump() quotes and escapes the path, so a path such as ['a b'] still gives valid JSON.
  static Err BuildServiceError(const std::string& path) {
    return Errorf("input: generateMetadataArtifacts metadata build failed: %s",
                  R"({"message":"m","path":)" + ordered_json(path).dump() + R"(,"code":"c"})");
  }

  qox::testing::TempDir dir_;
  fs::path work_, oldWd_;
  metadata::V2Metadata md_;
  qox::testing::FakeServer sink_;
  std::mutex mu_;
  std::vector<ordered_json> events_;
  std::shared_ptr<log::StringSink> lines_ = std::make_shared<log::StringSink>();
  std::ostringstream err_;
  // Stderr is set once in SetUp, while Logger and Crash are replaced by every Reset.
  BuildErrorRun run_;
};

// The error-level line's fields after "level", as "Key=value" in order.
std::string Fields(const ordered_json& line) {
  // level, time and message are skipped and ordered_json keeps the written order, so the string is
  // just the fields in sequence. Non-string values are dumped, so a line number shows as Line=4.
  std::string out;
  for (const auto& [k, v] : line.items()) {
    if (k == "level" || k == "time" || k == "message") continue;
    if (!out.empty()) out += ' ';
    out += k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

TEST_F(BuildErrors, PathsPointAtTheFailingValue) {
  struct Case {
    std::string path;
    std::string fields;  // of the error-level line, after Message, Code and Path
    std::string debug;   // the error of "failed to consume MBS error", when one is logged
    // Crash reports expected for the path; a case that has crashes but an empty debug text expects
    // the error line alone.
    size_t crashes = 0;
  } cases[] = {
      {"$.subgraphs[0].objects[1].definition.name", "File=app/metadata/b.vqd Line=4 Column=11"},
      {"$['subgraphs'][0]['objects'][1]['definition']['name']", "File=app/metadata/b.vqd Line=4 Column=11"},
      {"$.subgraphs[0].objects[1]", "File=app/metadata/b.vqd"},
      {"$.subgraphs[0].objects[0].definition.name", "File=app/metadata/a.vqd Line=4 Column=9"},
      // Names after a list index: the element's position.
      {"$.subgraphs[0].objects[1].definition.fields[0].type", "File=app/metadata/b.vqd Line=6 Column=7"},
      {"$.subgraphs[0].objects[1].definition.fields[1]", "File=app/metadata/b.vqd Line=8 Column=7"},
      // A name that matches no field leaves the position at the enclosing record.
      {"$.subgraphs[0].objects[1].definition.colour", "File=app/metadata/b.vqd Missing=definition.colour"},
      {"$.subgraphs[0].objects[1]['a b']", "File=app/metadata/b.vqd Missing=['a b']"},
      // A key matches the first field whose key begins with it.
      {"$.subgraphs[0].objects[1].def.nam", "File=app/metadata/b.vqd Line=4 Column=11"},
      // Paths of an unexpected shape: a debug line, and what was known.
      {"$.subgraphs[0].name", "", "Unhandled Subgraph JSONPath. Only 4 fragments found"},
      {"$.subgraphs[0].name.x", "", "Subgraph name error"},
      {"$.subgraphs[0].types[0]", "", "Invalid Subgraph field \"types\""},
      {"$.foo", "", "Invalid rootfield foo"},
      {"$[0]", "", "Invalid rootfield 0"},
      {"$", "", "Unhandled JSONPath. Only 1 fragments found"},
      {"$.subgraphs[0].objects.x", "", "parsing index \"x\": invalid syntax"},
      {"$.subgraphs.x.objects[0]", "", "parsing index \"x\": invalid syntax"},
      {"$.subgraphs[0].objects[1].definition[*]", "File=app/metadata/b.vqd",
       "Unhandled JSONPath fragment jsonpath.Wildcard"},
      {"$.subgraphs[0].objects[1].definition..name", "File=app/metadata/b.vqd",
       "Unhandled JSONPath fragment jsonpath.RecursiveDescent"},
      {"$.subgraphs[0].objects[1].definition.fields[0:1]", "File=app/metadata/b.vqd",
       "Unhandled JSONPath fragment jsonpath.Slice"},
      {"$.subgraphs[0].objects[99999999999999999999]", "", "JSONPath: index \"99999999999999999999\" out of range"},
      {"$.subgraphs[0].objects[1].definition.name[", "", "JSONPath: unexpected end of path"},
      // What the document cannot follow: one crash report, the run goes on.
      {"$.subgraphs[0].objects[1].definition.description", "File=app/metadata/b.vqd", "", 1},
      {"$.subgraphs[0].objects[1].definition.description.x", "File=app/metadata/b.vqd", "", 1},
      {"$.subgraphs[0].objects[1].definition.fields[7]", "File=app/metadata/b.vqd", "", 1},
      {"$.subgraphs[0].objects[1].definition.fields[-1]", "File=app/metadata/b.vqd", "", 1},
      {"$.subgraphs[0].objects[1].definition.fields[0][0]", "File=app/metadata/b.vqd", "", 1},
      {"$.subgraphs[0].objects[1].definition.name.x.y", "File=app/metadata/b.vqd", "", 1},
      // A failure before an unhandled fragment is reported, not the fragment.
      {"$.subgraphs[0].objects[1].definition.fields[7][*]", "File=app/metadata/b.vqd", "", 1},
      {"$.subgraphs[0].objects[3]", "", "", 1},
      {"$.subgraphs[0].objects[-1]", "", "", 1},
      // The subgraph is selected before the fourth fragment is judged.
      {"$.subgraphs[9].name.x", "", "", 1},
      {"$.subgraphs[-1].objects[0]", "", "", 1},
  };
  // Reset per case, so that the line count and crash count below belong to this path only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reset();
    Err given = BuildServiceError(c.path);
    Err got = MapMBSPathError(run_, given, md_);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Message(), "Building Supergraph failed.");
    // The returned error does not wrap the given one, so Is finds no match even though the mapping
    // succeeded.
    EXPECT_FALSE(Is(got, given));

    auto lines = Lines();
    // The error line is always present; a debug failure adds one line before it. For example,
    // "$.foo" gives a debug line followed by the error line.
    ASSERT_EQ(lines.size(), c.debug.empty() ? 1u : 2u) << lines_->str();
    if (!c.debug.empty()) {
      EXPECT_EQ(lines[0]["level"], "debug");
      EXPECT_EQ(lines[0]["message"], "failed to consume MBS error");
      EXPECT_EQ(lines[0]["error"], c.debug);
    }
    const ordered_json& last = lines.back();
    EXPECT_EQ(last["level"], "error");
    EXPECT_EQ(last["message"], "Invalid metadata");
    // Message, Code and Path always lead; a non-empty fields text follows after one space, e.g.
    // "Message=m Code=c Path=$.subgraphs[0].objects[1] File=app/metadata/b.vqd".
    EXPECT_EQ(Fields(last), "Message=m Code=c Path=" + c.path + (c.fields.empty() ? "" : " " + c.fields));

    auto crashes = Crashes();
    ASSERT_EQ(crashes.size(), c.crashes);
    // The report must carry a failure text and stack frames, but no text from b.vqd: "Album"
    // appearing anywhere in the event would mean document content leaked into it.
    if (c.crashes) {
      // The failure and the stack only: nothing of the document or the message.
      const auto& ex = crashes[0]["exception"]["values"][0];
      EXPECT_FALSE(ex["value"].get<std::string>().empty());
      EXPECT_FALSE(ex["stacktrace"]["frames"].empty());
      EXPECT_EQ(crashes[0].dump().find("Album"), std::string::npos);
    }
  }
}

TEST_F(BuildErrors, AnEmptyPathGivesAnEmptyMessage) {
  // The object has no path, so the error line comes without "Invalid metadata" and without
  // position fields; the extra member is ignored.
  Err got = MapMBSPathError(run_, NewError(R"(failed: {"message":"m","code":"c","extra":[1]})"), md_);
  EXPECT_EQ(got.Message(), "Building Supergraph failed.");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_FALSE(lines[0].contains("message"));  // an empty message is left out of the line
  EXPECT_EQ(Fields(lines[0]), "Message=m Code=c");

  // Keys are matched as a JSON decoder matches them: exactly, else
  // without regard to case; null leaves a value empty.
  Reset();
  // "MESSAGE" and "message" both appear and the exact key wins; "Code" matches code without regard
  // to case, and its null gives an empty Code. The empty path adds no Path field.
  got = MapMBSPathError(run_, NewError("x\n  {\"MESSAGE\":\"big\",\"message\":\"m\",\"Code\":null,\"path\":\"\"} \n"),
                        md_);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Fields(lines[0]), "Message=m Code=");
}

// The object is read from the build service's text as it came, wherever the
// error's message shows that text redacted: a member under a secret's name
// with an object value still parses, and the line shows the message redacted.
TEST_F(BuildErrors, TheObjectIsReadAsItCameAndShownRedacted) {
  // The message carries a bearer token, and "auth" has an object as its value; the object must
  // still be parsed from the raw text, and the token must appear in the line only in redacted
  // form.
  const std::string object =
      R"({"message":"m Authorization: Bearer br-Secret123","auth":{"role":"admin"},)"
      R"("path":"$.subgraphs[0].objects[0].definition.name","code":"c"})";
  // Two errors: the first carries a second secret that must not reach the log, and the second ends
  // with the object after the given prefix.
  auto list = [&](std::string prefix) {
    std::vector<gql::GraphQLError> errors(2);
    errors[0].Message = "first password=br-Secret456";
    errors[1].Message = prefix + object;
    return Err(std::make_shared<gql::ErrorList>(std::move(errors)));
  };
  const struct {
    const char* what;
    Err err;
  } cases[] = {
      {"an error list", list("metadata build failed: ")},
      {"an error list, wrapped", Errorf("build: %w", list("failed:\n"))},
      {"an error answer", Err(std::make_shared<gql::StatusError>(400, "", "failed: " + object))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // As every sink shows the error.
    EXPECT_EQ(redact::RedactError(c.err).Text().find("br-Secret"), std::string::npos);
    Err got = MapMBSPathError(run_, c.err, md_);
    EXPECT_EQ(got.Message(), "Building Supergraph failed.");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << lines_->str();
    EXPECT_EQ(lines[0]["message"], "Invalid metadata");
    EXPECT_EQ(Fields(lines[0]),
              "Message=m Authorization: Bearer [REDACTED] Code=c Path=$.subgraphs[0].objects[0].definition.name "
              "File=app/metadata/a.vqd Line=4 Column=9");
    // No secret may appear in the whole log output, including the first error's, which is not part
    // of the object.
    EXPECT_EQ(lines_->str().find("br-Secret"), std::string::npos) << lines_->str();
  }

  // A parse failure's debug line quotes nothing of the raw text (the
  // parser's own message would quote the broken string).
  Reset();
  // The control character inside a JSON string makes decoding fail, so the error comes back
  // unchanged and its debug line must not quote the secret.
  Err bad = list("failed: {\"message\":\"m\",\"x\":\"br-Secret789\x01\"}");
  EXPECT_TRUE(Is(MapMBSPathError(run_, bad, md_), bad));
  EXPECT_EQ(lines_->str().find("br-Secret"), std::string::npos) << lines_->str();
}

// Each case returns the given error unchanged with a single debug line naming the stage that
// failed: extraction ("pattern not found"), decoding (the decoder's own message), or an object
// that lacks message, code and path.
TEST_F(BuildErrors, ErrorsWithoutADecodableObjectPassUnchanged) {
  struct Case {
    std::string text;
    const char* debug;
    const char* cause;
  } cases[] = {
      {"returned error 500 Internal Server Error: <html><body>oops</body></html>", "extracting MBS error failed",
       "pattern not found"},
      {"dial tcp 127.0.0.1:1: connect: connection refused", "extracting MBS error failed", "pattern not found"},
      {"{\"message\":\"m\",\"path\":\"$.x\"}\nand then text", "extracting MBS error failed", "pattern not found"},
      {"failed: {not json}", "parsing MBS error failed", nullptr},
      {"failed: {\"a\":1} and {\"b\":2}", "parsing MBS error failed", nullptr},
      {"failed: {\"message\":7}", "parsing MBS error failed", nullptr},
      {"deploy rejected: quota exceeded {\"limit\": 3, \"used\": 3}", "parsing MBS error failed",
       "the object has none of message, code and path"},
      {"rejected {\"private_qox\": {\"id\": \"x\"}}", "parsing MBS error failed",
       "the object has none of message, code and path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    Err given = NewError(c.text);
    Err got = MapMBSPathError(run_, given, md_);
    EXPECT_TRUE(Is(got, given));
    EXPECT_EQ(got.Message(), c.text);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "debug");
    EXPECT_EQ(lines[0]["message"], c.debug);
    if (c.cause) EXPECT_EQ(lines[0]["error"], c.cause);
    else EXPECT_FALSE(lines[0]["error"].get<std::string>().empty());
  }
  // A null error maps to null, and no case in this test may send a crash report.
  EXPECT_FALSE(MapMBSPathError(run_, Err(), md_));
  EXPECT_TRUE(Crashes().empty());
}

// The search runs from the first "{" of the last line, so "x { y } {z}" gives "{ y } {z}". A
// trailing space, text after the object's line, or no "{" on the last line gives "pattern not
// found".
TEST(ExtractMBSErr, FromTheFirstBraceOfTheLastLine) {
  struct Case {
    std::string text;
    const char* want;  // null: "pattern not found"
  } cases[] = {
      {R"(failed: {"a":1})", R"({"a":1})"},
      {"a {x}\nb: {\"a\":{\"b\":1}}", R"({"a":{"b":1}})"},
      {"{}", "{}"},
      {"x { y } {z}", "{ y } {z}"},
      {"{\"a\":1}\nplain", nullptr},
      {"failed {\"a\":1} ", nullptr},
      {"}", nullptr},
      {"a\n}", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // The result is compared only when one is expected; otherwise the error text itself is
    // checked.
    auto got = extractMBSErr(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), "pattern not found");
    }
  }
}

// Texts from outside may be long single lines: mapped or passed through, never a crash.
TEST_F(BuildErrors, LongSingleLineTexts) {
  // 200000 characters come before the prefix on the same line, so the object is found only by
  // scanning to the last line's first brace.
  std::string filler(200 * 1000, 'x');
  Err got = MapMBSPathError(
      run_, NewError(filler + BuildServiceError("$.subgraphs[0].objects[1].definition.name").Message()), md_);
  EXPECT_EQ(got.Message(), "Building Supergraph failed.");
  EXPECT_EQ(Fields(Lines().back()),
            "Message=m Code=c Path=$.subgraphs[0].objects[1].definition.name File=app/metadata/b.vqd Line=4 Column=11");

  // One "{" with no closing brace, then a run of open braces ending in a single "}": neither
  // decodes, so both errors pass through unchanged.
  Err plain = NewError(filler + "{" + filler);
  EXPECT_TRUE(Is(MapMBSPathError(run_, plain, md_), plain));
  Err braces = NewError(std::string(200 * 1000, '{') + "}");
  EXPECT_TRUE(Is(MapMBSPathError(run_, braces, md_), braces));

  // A path of many fragments after the object: refused with the file kept.
  std::string many = "$.subgraphs[0].objects[1]";
  // 100000 ".x" names after objects[1] are over the 1024 limit: a debug line gives the count, and
  // the error line keeps the file.
  for (int i = 0; i < 100000; ++i) many += ".x";
  Reset();
  EXPECT_EQ(MapMBSPathError(run_, BuildServiceError(many), md_).Message(), "Building Supergraph failed.");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["error"], "Unhandled JSONPath. 100000 fragments after the object, at most 1024 are followed");
  EXPECT_EQ(lines[1]["File"], "app/metadata/b.vqd");
  // Up to the limit they are followed.
  std::string deep = "$.subgraphs[0].objects[1]";
  for (int i = 0; i < 1024; ++i) deep += ".x";
  Reset();
  EXPECT_EQ(MapMBSPathError(run_, BuildServiceError(deep), md_).Message(), "Building Supergraph failed.");
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // At exactly 1024 names each one is followed. Missing joins them with points: 1024 letters plus
  // 1023 points is 2047, which is 1024*2-1.
  EXPECT_EQ(lines[0]["Missing"].get<std::string>().size(), 1024u * 2 - 1);

  std::ostringstream out;
  // The long text stops at "query.aggregate" and lacks the rest of the sentence, so no hint is
  // printed.
  MapMBSMessage(out, "the aggregate expression " + filler + " defines a graphql section and so query.aggregate");
  EXPECT_EQ(out.str(), "");
  // A model warning cut short gives no hint, while a full aggregate warning with a long name in it
  // gives one.
  EXPECT_TRUE(HintsForMBSWarnings({"the model " + filler}).empty());
  EXPECT_EQ(HintsForMBSWarnings({"the aggregate expression " + filler +
                                 " defines a graphql section but it will not appear in the GraphQL API unless "
                                 "query.aggregate is also configured in the GraphqlConfig"})
                .size(),
            1u);
}

TEST(MapMBSMessage, AggregateHintBetweenBlankLines) {
  // Colours are turned off here too, since this test does not use the fixture.
  hints::SetColorsEnabled(false);
  const std::string hint =
      "\nHINT Add aggregate configuration to the GraphqlConfig: qox codemod upgrade-graphqlconfig-aggregate\n\n";
  struct Case {
    std::string text;
    bool hint;
  } cases[] = {
      {"metadata build failed: the aggregate expression Foo_agg defines a graphql section and so "
       "query.aggregate must be set in the GraphqlConfig",
       true},
      {"x\nthe aggregate expression A B defines a graphql section and so query.aggregate must be set in the "
       "GraphqlConfig: see docs",
       true},
      // The point before "aggregate" matches only a point.
      {"the aggregate expression A defines a graphql section and so query-aggregate must be set in the GraphqlConfig",
       false},
      // ".+" needs at least one character and does not cross a line break.
      {"the aggregate expression  defines a graphql section and so query.aggregate must be set in the GraphqlConfig",
       false},
      {"the aggregate expression \t defines a graphql section and so query.aggregate must be set in the GraphqlConfig",
       true},
      {"the aggregate expression A\nB defines a graphql section and so query.aggregate must be set in the "
       "GraphqlConfig",
       false},
      {"Building Supergraph failed.", false},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    MapMBSMessage(out, c.text);
    // The output must be exactly the hint with its blank lines around it, or nothing at all.
    EXPECT_EQ(out.str(), c.hint ? hint : "") << c.text;
  }
}

TEST(HintsForMBSWarnings, EachHintOnceInAFixedOrder) {
  const std::string boolean =
      "To upgrade to BooleanExpressionType: qox codemod upgrade-object-boolean-expression-types";
  const std::string graphql = "To upgrade the GraphqlConfig: qox codemod upgrade-graphqlconfig-aggregate";
  const std::string booleanWarning =
      "ObjectBooleanExpressionType is deprecated in favour of BooleanExpressionType. Please consider upgrading "
      "AlbumBoolExp";
  const std::string aggregateWarning =
      "the aggregate expression AlbumAgg defines a graphql section but it will not appear in the GraphQL API unless "
      "query.aggregate is also configured in the GraphqlConfig";
  const std::string modelWarning =
      "the model Albums has defined a selectAggregate graphql API, but it will not appear in the GraphQL API unless "
      "query.aggregate.filterInputFieldName is also configured in GraphqlConfig";
  struct Case {
    std::vector<std::string> warnings;
    std::vector<std::string> want;
  } cases[] = {
      {{booleanWarning}, {boolean}},
      {{aggregateWarning}, {graphql}},
      {{modelWarning}, {graphql}},
      {{aggregateWarning, booleanWarning, modelWarning, booleanWarning}, {boolean, graphql}},
      {{"in object 'x': " + booleanWarning + " (2 times)"}, {boolean}},
      // Unescaped points match any character.
      {{"ObjectBooleanExpressionType is deprecated in favour of BooleanExpressionType! Please consider upgrading "},
       {boolean}},
      {{"ObjectBooleanExpressionType is deprecated in favour of BooleanExpressionType. Please consider"}, {}},
      {{"something else entirely"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // Duplicates and the input order must not matter: four warnings give the two hints, boolean
    // first.
    EXPECT_EQ(HintsForMBSWarnings(c.warnings), c.want) << ::testing::PrintToString(c.warnings);
  }
}

}  // namespace
}  // namespace qox::supergraph::build_errors_test
