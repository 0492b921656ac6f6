// `supergraph build local` in-process against the fake control plane: env
// precedence, input and answer failures, what is written, and what the
// flags make of the options.
#include "commands/supergraph/build/local.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/in_process.h"
#include "pkg/context/execution_context.h"

namespace qox::commands::supergraph::build::local_test {
namespace {

namespace fs = std::filesystem;
using namespace qox::testing;

// Each test starts from a written build project and a started fake control plane. The fake answers
// GenerateMetadataArtifacts with three canned texts. The sandbox environment points at that fake
// and holds a token and a user id.
class LocalBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes the whole project first, so a test can then replace single files such as app/.env or
    // app/subgraph.yaml.
    WriteBuildProject(box);
    // The default answer. Tests that need another one register again before calling Build, and
    // their expectations show that the later registration is the one used.
    Answer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", "eyJlbmdpbmUiOiJtZCJ9");
    // Started before its Env is merged, so the sandbox environment carries what the running fake
    // reports.
    cp.Start();
    box.env.merge(cp.Env());
    // A non-blank token passes the login check; one case below blanks it to a single space to
    // reach "Not logged in".
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  }
  // The three texts are kavrel, auth config and engine metadata, in that order, each in the
  // encoded form the command decodes.
  void Answer(const std::string& kavrel, const std::string& auth, const std::string& md) {
    cp.OnData("GenerateMetadataArtifacts", ArtifactsAnswer(kavrel, auth, md));
  }
  // Runs the command in-process with "supergraph build local" first and the extra flags after it.
  // An empty cwd is passed to Call as given.
  CallResult Build(std::vector<std::string> extra = {}, const fs::path& cwd = {}) {
    std::vector<std::string> args{"supergraph", "build", "local"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Call(box, args, cwd);
  }
  // Counts only GenerateMetadataArtifacts requests. Tests expect 0 to show that a failure came
  // before anything was sent.
  size_t Requests() const { return cp.Requests("GenerateMetadataArtifacts").size(); }
  // The value sent for the app subgraph's APP_URL.
  std::string SentAppURL() const {
    // Only the last request is read, so in a loop of builds each case sees its own call. The two
    // angle-bracket results make a missing request or subgraph fail the comparison with a readable
    // value.
    auto reqs = cp.Requests("GenerateMetadataArtifacts");
    if (reqs.empty()) return "<no request>";
    // Walks env_vars.subgraph_environment_variables, a list of entries that each hold a subgraph
    // name and its environment_variables.
    for (const auto& sg : reqs.back().variables["env_vars"]["subgraph_environment_variables"]) {
      if (sg["subgraph"] == "app") return sg["environment_variables"]["APP_URL"].get<std::string>();
    }
    return "<no app>";
  }
  // The project files and the environment the command sees. The command reaches cp only through
  // this environment.
  Sandbox box;
  FakeControlPlane cp;
};

// The precedence traced by the cases: an --env pair beats an --env-file, which beats the context's
// local .env (9). With --ci and an explicit --supergraph the context's .env no longer applies, so
// the subgraph's own app/.env gives 1, and an -e pair still overrides it (4).
TEST_F(LocalBuild, EnvPrecedence) {
  box.WriteFile("app/.env", "URL=1\n");
  box.WriteFile("two.env", "URL=2\n");
  box.WriteFile(".env", "URL=9\n");  // the context's local env file
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  Case cases[] = {
      {{"--env-file", "two.env", "--env", "URL=3"}, "3"},
      {{"--env-file", "two.env"}, "2"},
      {{}, "9"},
      {{"--ci", "--supergraph", "supergraph.yaml"}, "1"},
      {{"--ci", "--supergraph", "supergraph.yaml", "-e", "URL=4"}, "4"},
  };
  // All cases share one sandbox and the env files are never rewritten, so each result depends only
  // on that case's flags.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CallResult r = Build(c.args);
    // ASSERT rather than EXPECT: after a failed build SentAppURL would read the previous case's
    // request and report a misleading value.
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(SentAppURL(), c.want);
  }
}

TEST_F(LocalBuild, InputErrorsSendNothing) {
  TempDir outside;
  // A supergraph file outside the sandbox project, so no project root is found and the "no project
  // root" case falls back to requiring --output-dir.
  WriteAll(outside.path() / "supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs: []\n");
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string want;
  };
  Case cases[] = {
      {"missing source", [&] { box.WriteFile("app/.env", "OTHER=1\n"); }, {}, "env var \"URL\" is not provided"},
      {"bad env pair", [] {}, {"--env", "FOO"}, "Unable to parse env vars: unable to parse env var \"FOO\""},
      {"no project root",
       [] {},
       {"--supergraph", (outside.path() / "supergraph.yaml").string()},
       "\"output-dir\" flag is not provided"},
      {"no token", [&] { box.env["TRELVO_QOX_PAT"] = " "; }, {}, "Not logged in. Run `qox auth login` to log in to Trelvo QOX"},
  };
  // Prepared changes are not undone between cases. After "missing source", app/.env stays without
  // URL, and the blank token is set by the last case, so it cannot reach the ones before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    CallResult r = Build(c.args);
    EXPECT_TRUE(r.error);
    // Only the final logged message is compared, so earlier context lines do not matter here.
    EXPECT_EQ(LastMessage(r.err), c.want) << r.err;
    EXPECT_EQ(Requests(), 0u);
    // Not even the build directory may be created when the input is refused.
    EXPECT_FALSE(fs::exists(box.At("engine/build")));
  }
}

TEST_F(LocalBuild, UnsupportedSubgraphVersionIsReportedAsSuch) {
  box.WriteFile("app/subgraph.yaml", "kind: Subgraph\nversion: v1\ndefinition:\n  name: app\n");
  CallResult r = Build();
  EXPECT_TRUE(r.error);
  // This text appears somewhere in the error output but not among the three messages compared
  // below.
  EXPECT_NE(r.err.find("Your project directory seems to be outdated."), std::string::npos) << r.err;
  // The two context lookups are logged before the subgraph file's version is checked.
  EXPECT_EQ(Messages(r.err), "Using Supergraph config file \"supergraph.yaml\" found in context.\n"
                             "Using localEnvFile \".env\" found in context.\n"
                             "Version \"v1\" for \"Subgraph\" is unsupported\n");
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(LocalBuild, AnswersThatWriteNothingOrLess) {
  // Old files are seeded so the test can tell a kept file from a rewritten one.
  box.WriteFile("engine/build/metadata.json", "old engine metadata");
  box.WriteFile("engine/build/kav_rel.json", "old kavrel");

  // An empty engine metadata text keeps the older file.
  Answer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", "");
  // With an empty engine metadata text, metadata.json is left alone while kav_rel.json is still
  // rewritten with the decoded kavrel text.
  CallResult r = Build();
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(box.ReadFile("engine/build/metadata.json"), "old engine metadata");
  EXPECT_EQ(box.ReadFile("engine/build/kav_rel.json"), "{\"kavrel\":true}\n");

  struct Case {
    std::string name;
    CannedResponse answer;
    std::string want;
  };
  // The auth text in the first case is not valid base64, and decoding fails at its first byte. A
  // null root field, an error carrying a JSON object and an error without one each get their own
  // message.
  Case cases[] = {
      {"bad base64", CannedResponse::Data(ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "e30", "")),
       "Error decoding text: illegal base64 data at input byte 0"},
      {"no root field", CannedResponse::Data(R"({"qoxGenerateMetadataArtifacts":null})"),
       "Internal error occurred. Invalid local build response"},
      // Mapped: the build service's object becomes the error-level line.
      {"build service error",
       CannedResponse::Errors({{.message = R"(build failed {"message":"bad","path":"$.subgraphs[0]","code":"x"})"}}),
       "Invalid metadata\nBuilding Supergraph failed."},
      {"build service error without an object", CannedResponse::Errors({{.message = "build failed"}}),
       "input: build failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole engine directory each time lets the later check show that a failed answer
    // writes no file and makes no directory.
    fs::remove_all(box.At("engine"));
    // Replaces the default answer for this case only, until the next registration.
    cp.On("GenerateMetadataArtifacts", c.answer);
    CallResult bad = Build();
    EXPECT_TRUE(bad.error);
    // Searching for the text plus a line end makes sure it ends a logged message line, including
    // the two-line mapped error.
    EXPECT_NE(Messages(bad.err).find(c.want + "\n"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(box.At("engine")));
    // No hint follows a failed build.
    EXPECT_EQ(bad.err.find("HINT"), std::string::npos) << bad.err;
  }
}

// Only warnings whose Message object has a non-empty message are logged, in order, after the
// success and export lines. A null entry, a null Message and an empty text are all skipped.
TEST_F(LocalBuild, OnlyWarningsWithATextAreLogged) {
  cp.OnData("GenerateMetadataArtifacts",
            R"({"qoxGenerateMetadataArtifacts":{"auth_config":"","metadata":"","kavrel":"",)"
            R"("warnings":[{"Message":{"message":"first"}},{"Message":null},{"Message":{"message":""}},null,)"
            R"({"Message":{"message":"second"}}]}})");
  // --output-dir replaces engine/build as the target, which the export line names.
  CallResult r = Build({"--output-dir", "out"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(Messages(r.err), "Using Supergraph config file \"supergraph.yaml\" found in context.\n"
                             "Using localEnvFile \".env\" found in context.\n"
                             "Supergraph built for local Engine successfully\n"
                             "Build artifacts exported to \"out\"\n"
                             "first\nsecond\n");
  // An empty kavrel text still writes an empty kav_rel.json, while an empty metadata text writes
  // no metadata.json at all.
  EXPECT_EQ(box.ReadFile("out/kav_rel.json"), "");
  EXPECT_FALSE(fs::exists(box.At("out/metadata.json")));
}

// The build is said to be done only once its set of files is written: a set
// that cannot be written is not.
TEST_F(LocalBuild, SaysBuiltOnlyOnceTheSetIsWritten) {
  // A regular file where the output directory should be makes writing the set fail after the
  // answer has arrived, as the single counted request shows.
  box.WriteFile("out", "not a directory");
  CallResult r = Build({"--output-dir", "out"});
  EXPECT_TRUE(r.error);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(Messages(r.err).find("Supergraph built for local Engine successfully"), std::string::npos) << r.err;
  // The file in the way is left untouched.
  EXPECT_EQ(box.ReadFile("out"), "not a directory");
}

TEST_F(LocalBuild, TraceLevelLogsNoCredential) {
  // AUTH is mapped to the header variable below and URL to APP_URL, so one credential and one
  // ordinary value travel in the same request.
  box.WriteFile("app/.env", "URL=http://localhost:8080\nAUTH=pat-sekrit-value-77\n");
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  envFile: .env\n  includePaths:\n"
                "    - metadata\n  envMapping:\n    APP_URL:\n      fromEnv: URL\n"
                "    APP_AUTHORIZATION_HEADER:\n      fromEnv: AUTH\n");
  CallResult r = Build({"--log-level", "trace"});
  ASSERT_FALSE(r.error) << r.err;
  ASSERT_EQ(Requests(), 1u);
  // The request body does carry the credential; it is kept only out of the log.
  EXPECT_NE(cp.Requests("GenerateMetadataArtifacts")[0].body.find("pat-sekrit-value-77"), std::string::npos);
  EXPECT_NE(r.err.find("HTTP request"), std::string::npos) << r.err;
  // The body is logged whole at this level (made before it is sent), the
  // mapped value redacted.
  EXPECT_NE(r.err.find("metadata_raw_json"), std::string::npos) << r.err;
  // APP_URL's value still shows, so not every mapped value is hidden, only the one mapped to the
  // authorization header.
  EXPECT_NE(r.err.find("http://localhost:8080"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pat-sekrit-value-77"), std::string::npos) << r.err;
}

// runF captures the parsed options instead of running the build. This checks how each flag lands
// in LocalOptions.
TEST(LocalBuildFlags, FlagsToOptions) {
  LocalOptions got;
  CallResult r = CallWith({"supergraph", "build", "local"},
                          [&](qox::context::ExecutionContext& ec) {
                            ec.Settings.GlobalConfig.emplace();
                            ec.Settings.GlobalConfig->PAT = "token-1234";  // the group's login check
                            return NewCmdLocal(ec, [&](const LocalOptions& o) {
                              // The options are copied out. An empty Err lets the call count as a
                              // success.
                              got = o;
                              return Err();
                            });
                          },
                          {"supergraph", "build", "local", "--output-dir", "out", "--supergraph", "s.yaml", "-e",
                           "A=1", "--env", "B=2", "--env-file", "x.env", "--env-file", "y.env", "-c", "staging",
                           "--no-prompt"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(got.OutputDir, "out");
  EXPECT_EQ(got.Supergraph, "s.yaml");
  // Repeated -e and --env pairs accumulate in the order given, and so do repeated --env-file
  // flags.
  EXPECT_EQ(got.EnvVars, (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(got.EnvFiles, (std::vector<std::string>{"x.env", "y.env"}));
  EXPECT_EQ(got.ContextName, "staging");
  // CI stays false because --ci is absent; -c alone sets ContextName.
  EXPECT_FALSE(got.CI);
  EXPECT_TRUE(got.NoPrompt);
  // The op name is built from the command path plus "RunE".
  EXPECT_EQ(got.Run.Op, "command: qox supergraph build local.RunE");

  // The same setup, but with -c and --ci together. That combination makes the call fail.
  CallResult both = CallWith({"supergraph", "build", "local"},
                             [&](qox::context::ExecutionContext& ec) {
                               ec.Settings.GlobalConfig.emplace();
                               ec.Settings.GlobalConfig->PAT = "token-1234";
                               return NewCmdLocal(ec, [](const LocalOptions&) { return Err(); });
                             },
                             {"supergraph", "build", "local", "-c", "x", "--ci"});
  EXPECT_TRUE(both.error);
}

}  // namespace
}  // namespace qox::commands::supergraph::build::local_test
