// The project upgrade and the metadata codemods as a process: the whole
// upgrade on a terminal, the endings that need no questions answered, the
// refusals before the tool runs and the rewrites of the embedded tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/artist_metadata.h"
#include "tests/support/fake_collector.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::upgrade_project_test {
namespace {

class UpgradeProject : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_PAT"] = "tok-1";
    box.WriteFile("trelvo.yaml", "version: v2\n");
    box.WriteFile("supergraph.local.yaml",
                  "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
    fs::create_directories(box.At("app"));
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v1\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths: []\n");
  }
  Sandbox box;
};

TEST_F(UpgradeProject, AlreadyUpgradedOrDeclinedChangesNothing) {
  PtyResult no = RunInPty(box, {"codemod", "upgrade-project-config-v2-to-v3", "--dir", "."}, {{"Continue?", "n\r"}});
  EXPECT_EQ(no.status, 0) << no.output;
  EXPECT_EQ(box.ReadFile("trelvo.yaml"), "version: v2\n");
  EXPECT_FALSE(fs::exists(box.At(".trelvo")));

  box.WriteFile("trelvo.yaml", "version: v3\n");
  RunResult r = box.Run({"codemod", "upgrade-project-config-v2-to-v3", "--dir", "app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LevelOf(r.err, "Project is already in the latest version."), "info") << r.err;
  EXPECT_EQ(box.ReadFile("trelvo.yaml"), "version: v3\n");
}

class MetadataCodemods : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At("app"));
    box.WriteFile("app/subgraph.yaml", kSubgraph);
  }
  static constexpr const char* kSubgraph =
      "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n  includePaths: []\n";
  Sandbox box;
};

TEST_F(MetadataCodemods, RefusedBeforeTheToolRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--from-graphql-type-name", "X"},
            "graphql-type-name must be set if from-graphql-type-name is set"},
           {{"rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--from-graphql-root-field", ""},
            "graphql-root-field must be set if from-graphql-root-field is set"}}) {
    std::vector<std::string> args = {"codemod"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Messages(r.err), c.message + "\n") << r.err;
    EXPECT_EQ(box.ReadFile("app/subgraph.yaml"), kSubgraph);
  }
  for (const char* cmd : {"upgrade-graphqlconfig-aggregate", "upgrade-object-boolean-expression-types"}) {
    RunResult r =
        box.Run({"codemod", cmd, "--subgraph", "app/subgraph.yaml", "--supergraph", "supergraph.yaml"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("subgraph"), std::string::npos) << r.err;
  }
}

// ---- the whole upgrade of a v2 project, every question answered with its
// default or first choice

constexpr const char* kTwoSupergraphs = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n";
constexpr const char* kLink =
    "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: %s\n  url:\n    singleUrl:\n"
    "      valueFromEnv: APP_%s_URL\n  schema:\n    version: v0.1\n    schema:\n      scalar_types: {}\n"
    "      object_types: {}\n      collections: []\n      functions: []\n      procedures: []\n"
    "    capabilities:\n      version: \"0.1.6\"\n      capabilities:\n        query: {}\n        mutation: {}\n";

std::string LinkDocWithEnv(const std::string& name, const std::string& upper) {
  std::string text = kLink;
  text.replace(text.find("%s"), 2, name);
  text.replace(text.find("%s"), 2, upper);
  return text;
}

// The value of NAME in env file text ("" when absent).
std::string EnvValue(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name + "=")) continue;
    std::string value = line.substr(name.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

class UpgradePipeline : public ::testing::Test {
 protected:
  void SetUp() override { V2Project(box); }
  // A v2 project whose context and configs are v3's already.
  static void V2Project(Sandbox& box) {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_PAT"] = "tok-1";
    box.WriteFile("trelvo.yaml", "version: v2\n");
    box.WriteFile(".env", "ROOT_ONLY=1\n# kept\n");
    box.WriteFile("supergraph.local.yaml", kTwoSupergraphs);
    box.WriteFile("supergraph.cloud.yaml", kTwoSupergraphs);
    fs::create_directories(box.At("app/metadata"));
    box.WriteFile("app/.env.local", "APP_MYPG_URL=postgres://local\n");
    box.WriteFile("app/.env.cloud", "APP_MYPG_URL=postgres://cloud\n");
    box.WriteFile("app/metadata/mypg.vqd", LinkDocWithEnv("mypg", "MYPG"));
  }
  // Its context, subgraph and connector configs in their first versions.
  static void V1Project(Sandbox& box) {
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml", kV1Context);
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v1\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths:\n    - metadata\n");
    Connector(box, "mypg", "v1", ".env.local");
    box.WriteFile("app/connector/mypg/.env.local", "PG_URL=postgres://connector\n");
  }
  void V1Project() { V1Project(box); }
  static void Connector(Sandbox& box, const std::string& name, const std::string& version, const std::string& envFile) {
    fs::create_directories(box.At("app/connector/" + name));
    box.WriteFile("app/connector/" + name + "/connector.yaml",
                  "kind: Connector\nversion: " + version + "\ndefinition:\n  name: " + name +
                      "\n  subgraph: app\n  source: trelvo/postgres:v1\n  context: .\n  envFile: " + envFile + "\n");
  }
  void Connector(const std::string& name, const std::string& version, const std::string& envFile) {
    Connector(box, name, version, envFile);
  }
  static constexpr const char* kV1Context =
      "context:\n  project: p1\n  supergraph: ../supergraph.local.yaml\n  subgraph: ../app/subgraph.yaml\n";
  Sandbox box;
};

TEST_F(UpgradePipeline, AV2ProjectBecomesV3WithATokenPerConnectorThenHasNothingLeft) {
  V1Project();
  FakeCollector collector;
  box.env.merge(collector.Env());
  const PtyStep enter{"", "\r"};
  auto step = [&](const std::string& expect) { return PtyStep{expect, enter.answer}; };
  PtyResult r = RunInPty(box, {"codemod", "upgrade-project-config-v2-to-v3", "--dir", ".", "--log-level", "trace"},
                         {step("Continue?"),
                          step("Transformation 1/6"), step("Continue?"),
                          step("Transformation 2/6"), step("Continue?"), step("Select env file for Subgraph"),
                          step("Transformation 3/6"), step("Continue?"),
                          step("Transformation 4/6"), step("Continue?"),
                          step("Choose the Supergraph config used for local development:"),
                          step("have an associated DataConnectorLink?"),
                          step("Choose the Connector config used for local development"),
                          step("Choose the DataConnectorLink corresponding"),
                          step("Select env file for Subgraph"),
                          step("Transformation 5/6"), step("Continue?"),
                          step("in Supergraph config \"supergraph.local.yaml\""),
                          step("in Supergraph config \"supergraph.cloud.yaml\""),
                          step("Transformation 6/6"), step("Continue?"),
                          step("Choose Connector config for DataConnectorLink \"mypg\""),
                          step("Choose Connector config for DataConnectorLink \"mypg\"")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Project config version updated to v3 in trelvo.yaml successfully"), std::string::npos)
      << r.output;

  EXPECT_EQ(box.ReadFile("trelvo.yaml"), "version: v3\n");
  EXPECT_EQ(box.ReadFile(".env"), "ROOT_ONLY=1\n# kept\n");
  EXPECT_EQ(box.ReadFile(".trelvo/context.yaml"),
            "kind: Context\nversion: v2\ndefinition:\n  current: local\n  contexts:\n    cloud:\n      project: p1\n"
            "      supergraph: ../supergraph.cloud.yaml\n      subgraph: ../app/subgraph.cloud.yaml\n"
            "      localEnvFile: ../.env\n      cloudEnvFile: ../.env.cloud\n    local:\n      project: p1\n"
            "      supergraph: ../supergraph.local.yaml\n      subgraph: ../app/subgraph.yaml\n"
            "      localEnvFile: ../.env\n      cloudEnvFile: ../.env.cloud\n");

  const std::string token = EnvValue(box.ReadFile("app/connector/mypg/.env.local"), "TRELVO_SERVICE_TOKEN_SECRET");
  ASSERT_EQ(token.size(), 24u) << box.ReadFile("app/connector/mypg/.env.local");
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos)
      << token;
  EXPECT_EQ(EnvValue(box.ReadFile("app/connector/mypg/.env.local"), "PG_URL"), "postgres://connector");
  EXPECT_EQ(EnvValue(box.ReadFile("app/.env.local"), "APP_MYPG_AUTHORIZATION_HEADER"), "Bearer " + token);
  EXPECT_EQ(EnvValue(box.ReadFile("app/.env.cloud"), "APP_MYPG_AUTHORIZATION_HEADER"), "");
  EXPECT_EQ(box.ReadFile("app/connector/mypg/connector.yaml"),
            "kind: Connector\nversion: v2\ndefinition:\n  name: mypg\n  subgraph: app\n  source: trelvo/postgres:v1\n"
            "  context: .\n  envFile: .env.local\n  envMapping:\n    PG_URL:\n      fromEnv: PG_URL\n"
            "    TRELVO_SERVICE_TOKEN_SECRET:\n      fromEnv: TRELVO_SERVICE_TOKEN_SECRET\n");
  EXPECT_EQ(box.ReadFile("app/metadata/mypg.vqd"),
            LinkDocWithEnv("mypg", "MYPG") + "  headers:\n    Authorization:\n      valueFromEnv: APP_MYPG_AUTHORIZATION_HEADER\n");
  for (const auto& [file, envFile] : {std::pair{"app/subgraph.yaml", ".env.local"}, {"app/subgraph.cloud.yaml", ".env.cloud"}})
    EXPECT_EQ(box.ReadFile(file),
              "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n  envFile: " +
                  std::string(envFile) +
                  "\n  includePaths:\n    - metadata\n  envMapping:\n    APP_MYPG_AUTHORIZATION_HEADER:\n"
                  "      fromEnv: APP_MYPG_AUTHORIZATION_HEADER\n    APP_MYPG_URL:\n      fromEnv: APP_MYPG_URL\n"
                  "  connectors:\n    - path: connector/mypg/connector.yaml\n      connectorLinkName: mypg\n")
        << file;
  EXPECT_EQ(box.ReadFile("supergraph.local.yaml"), kTwoSupergraphs);
  EXPECT_EQ(box.ReadFile("supergraph.cloud.yaml"),
            "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.cloud.yaml\n");

  // The token lives in the env files only.
  EXPECT_EQ(r.output.find(token), std::string::npos);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump().find(token), std::string::npos) << events[0].dump();

  // A finished upgrade has nothing left to do and writes nothing.
  const auto before = RegularFiles(box.work());
  RunResult again = box.Run({"codemod", "upgrade-project-config-v2-to-v3", "--dir", "."});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(LevelOf(again.err, "Project is already in the latest version."), "info") << again.err;
  EXPECT_EQ(RegularFiles(box.work()), before);
}

// Subgraph configs are upgraded one at a time, between questions: the one
// logged as upgraded is, and stays so when the run is ended at the next
// one's question.
TEST_F(UpgradePipeline, ASubgraphConfigLoggedAsUpgradedStaysUpgradedWhenTheRunEnds) {
  V1Project();
  box.WriteFile("supergraph.local.yaml", std::string(kTwoSupergraphs) + "    - more/subgraph.yaml\n");
  const std::string more =
      "kind: Subgraph\nversion: v1\ndefinition:\n  name: more\n  generator:\n    rootPath: .\n  includePaths: []\n";
  box.WriteFile("more/subgraph.yaml", more);
  box.WriteFile("more/.env.local", "MORE=1\n");
  PtyResult r = RunInPtyWhile(box, {"codemod", "upgrade-project-config-v2-to-v3", "--dir", "."}, [](const PtyControl& pty) {
    // Each question answered once; a heading only moves the wait on.
    for (const char* part : {"Continue?", "Transformation 1/6", "Continue?", "Transformation 2/6", "Continue?",
                             "Select env file for Subgraph \"app/subgraph.yaml\""}) {
      if (!pty.WaitFor(part)) return;
      if (std::string(part).find("Transformation") == std::string::npos) (void)!write(pty.terminal, "\r", 1);
    }
    if (pty.WaitFor("Select env file for Subgraph \"more/subgraph.yaml\"")) kill(pty.pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Subgraph config \"app/subgraph.yaml\" upgraded to v2")) << r.output;
  const std::string app = box.ReadFile("app/subgraph.yaml");
  EXPECT_TRUE(Has(app, "version: v2\n")) << app;
  EXPECT_TRUE(Has(app, "  envMapping:\n    APP_MYPG_URL:\n      fromEnv: APP_MYPG_URL\n")) << app;
  EXPECT_EQ(box.ReadFile("more/subgraph.yaml"), more);
  EXPECT_EQ(box.ReadFile("trelvo.yaml"), "version: v2\n");
}

TEST_F(UpgradePipeline, TwoConnectorsSharingAnEnvFileStopTheTokenStepBeforeItWrites) {
  // Already through the first three steps: those find nothing to do.
  fs::create_directories(box.At(".trelvo"));
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v2\ndefinition:\n  current: local\n  contexts:\n    local:\n"
                "      supergraph: ../supergraph.local.yaml\n");
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                "  includePaths:\n    - metadata\n  envFile: .env.local\n");
  Connector("mypg", "v2", "../shared.env");
  Connector("other", "v2", "../shared.env");
  box.WriteFile("app/connector/shared.env", "PG_URL=postgres://connector\n");
  box.WriteFile("app/metadata/other.vqd", LinkDocWithEnv("other", "OTHER"));
  const auto before = RegularFiles(box.work());

  auto step = [](const std::string& expect) { return PtyStep{expect, "\r"}; };
  PtyResult r = RunInPty(box, {"codemod", "upgrade-project-config-v2-to-v3", "--dir", "."},
                         {step("Continue?"), step("Transformation 1/6"), step("Continue?"),
                          step("Transformation 2/6"), step("Continue?"), step("Transformation 3/6"), step("Continue?"),
                          step("Transformation 4/6"), step("Continue?"),
                          step("Choose the Supergraph config used for local development:"),
                          step("Does this Connector at \"app/connector/mypg\""),
                          step("Choose the Connector config used for local development"),
                          step("Choose the DataConnectorLink corresponding"),
                          step("Does this Connector at \"app/connector/other\""),
                          step("Choose the Connector config used for local development"),
                          step("Choose the DataConnectorLink corresponding")});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("environment variable \"TRELVO_SERVICE_TOKEN_SECRET\" already exists in \"" +
                          box.At("app/connector/shared.env").string() + "\""),
            std::string::npos)
      << r.output;
  EXPECT_EQ(RegularFiles(box.work()), before);
}

// ---- interrupts: Ctrl-C at any question, a signal at any moment

const std::vector<std::string> kUpgrade = {"codemod", "upgrade-project-config-v2-to-v3", "--dir", "."};

// What marks a question on the terminal, and how it is answered: with its
// default, or, for the free-text question of the mapping step (asked on a
// run after the token step was done, whose choices are then gone), with
// the connector's config. An answer typed into a text question is redrawn
// key by key: its question is over once its line ends (the terminal shows
// the program's "\r\n" as "\r\r\n").
struct Question {
  std::string mark, answer;
  std::vector<std::string> over;
};
const std::vector<Question> kQuestions = {
    {"(Y/n) ", "\r", {}},
    {"[Use arrows to move, enter to select]", "\r", {}},
    {"? Enter path to Connector config file", "app/connector/mypg/connector.yaml\r",
     {"mypg/connector.yaml\r\r\n", "mypg/connector.yaml\r\n"}}};

// Answers every question as kQuestions says until the run ends, or types
// Ctrl-C at question number stopAt (from 0) and stops. Returns how many
// questions were asked.
int AnswerAll(const PtyControl& pty, int stopAt = -1, const std::function<void(int)>& afterAnswer = {}) {
  std::vector<std::string> marks;
  for (const Question& q : kQuestions) marks.push_back(q.mark);
  for (int n = 0;; ++n) {
    int which = pty.WaitForAny(marks);
    if (which < 0) return n;
    const Question& q = kQuestions[static_cast<size_t>(which)];
    const std::string answer = n == stopAt ? "\x03" : q.answer;
    (void)!write(pty.terminal, answer.data(), answer.size());
    if (n == stopAt) return n + 1;
    if (!q.over.empty()) pty.WaitForAny(q.over);
    if (afterAnswer) afterAnswer(n);
  }
}

// The project's files, with the service token (new on every run of the
// token step) written as <token>.
std::map<std::string, std::string> Upgraded(const Sandbox& box) {
  auto tree = RegularFiles(box.work());
  const std::string token = EnvValue(tree["app/connector/mypg/.env.local"], "TRELVO_SERVICE_TOKEN_SECRET");
  if (token.empty()) return tree;
  for (auto& [file, text] : tree)
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), "<token>");
  return tree;
}

// What the terminal showed after the last Ctrl-C (or from the start): the
// lines with any text.
std::vector<std::string> LinesAfterCtrlC(const std::string& output) {
  size_t at = output.rfind("^C");
  std::vector<std::string> lines;
  for (const std::string& line : ScreenLines(at == std::string::npos ? output : output.substr(at + 2)))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Ctrl-C at any question ends the run as an interrupt does: the interrupt's
// line is the last thing shown, no step the user broke off says it
// succeeded, and the project stays at v2. Running the upgrade again then
// finishes the job: the project ends as one upgraded without a break.
TEST_F(UpgradePipeline, CtrlCAtAnyQuestionEndsTheRunAndARerunFinishesTheJob) {
  V1Project();
  int asked = 0;
  PtyResult whole = RunInPtyWhile(box, kUpgrade, [&](const PtyControl& pty) { asked = AnswerAll(pty); });
  ASSERT_EQ(whole.status, 0) << whole.output;
  ASSERT_GE(asked, 15) << whole.output;
  const auto upgraded = Upgraded(box);

  // Each question on a project of its own, a few at a time: the runs mostly
  // wait on each other's answers.
  auto breakAt = [&](int stopAt) {
    SCOPED_TRACE("Ctrl-C at question " + std::to_string(stopAt));
    Sandbox b;
    V2Project(b);
    V1Project(b);
    PtyResult broken = RunInPtyWhile(b, kUpgrade, [&](const PtyControl& pty) { AnswerAll(pty, stopAt); });
    EXPECT_EQ(broken.status, 1) << broken.output;
    auto last = LinesAfterCtrlC(broken.output);
    ASSERT_EQ(last.size(), 1u) << broken.output;
    EXPECT_TRUE(Has(last[0], "Process interrupted. Terminating gracefully...")) << broken.output;
    EXPECT_EQ(b.ReadFile("trelvo.yaml"), "version: v2\n");

    PtyResult again = RunInPtyWhile(b, kUpgrade, [](const PtyControl& pty) { AnswerAll(pty); });
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(Has(again.output, "Project config version updated to v3 in trelvo.yaml successfully")) << again.output;
    EXPECT_EQ(Upgraded(b), upgraded);
  };
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int stopAt; (stopAt = next++) < asked;) breakAt(stopAt);
    });
  for (auto& w : workers) w.join();
}

// The context file becomes v2 in one write: an interrupt at any moment after
// its question leaves the old file or the whole new one, never a new file
// without the old values, and the next run finishes the job.
TEST_F(UpgradePipeline, AnInterruptWhileTheContextIsUpgradedLosesNothing) {
  V1Project();
  PtyResult whole = RunInPtyWhile(box, kUpgrade, [](const PtyControl& pty) { AnswerAll(pty); });
  ASSERT_EQ(whole.status, 0) << whole.output;
  const auto upgraded = Upgraded(box);
  const std::string v2Context =
      "kind: Context\nversion: v2\ndefinition:\n  current: local\n  contexts:\n    cloud:\n      project: p1\n"
      "      supergraph: ../supergraph.cloud.yaml\n      subgraph: ../app/subgraph.yaml\n"
      "      localEnvFile: ../.env\n      cloudEnvFile: ../.env.cloud\n    local:\n      project: p1\n"
      "      supergraph: ../supergraph.local.yaml\n      subgraph: ../app/subgraph.yaml\n"
      "      localEnvFile: ../.env\n      cloudEnvFile: ../.env.cloud\n";

  for (int micros : {0, 500, 1000, 2000, 3000, 5000, 8000, 12000, 20000}) {
    SCOPED_TRACE("SIGINT " + std::to_string(micros) + " us after the context's question");
    Sandbox b;
    V2Project(b);
    V1Project(b);
    PtyResult broken = RunInPtyWhile(b, kUpgrade, [&](const PtyControl& pty) {
      // Questions 0 and 1: the upgrade's, then the context step's.
      AnswerAll(pty, 2, [&](int n) {
        if (n != 1) return;
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        kill(pty.pid, SIGINT);
      });
    });
    EXPECT_EQ(broken.status, 1) << broken.output;
    const std::string context = b.ReadFile(".trelvo/context.yaml");
    EXPECT_TRUE(context == kV1Context || context == v2Context) << context;
    auto last = LinesAfterCtrlC(broken.output);
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(Has(last.back(), "Process interrupted. Terminating gracefully...")) << broken.output;
    EXPECT_FALSE(Has(broken.output, "ERR")) << broken.output;

    PtyResult again = RunInPtyWhile(b, kUpgrade, [](const PtyControl& pty) { AnswerAll(pty); });
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(Upgraded(b), upgraded);
  }
}

// Answers every question as kQuestions says until one marked `mark` is shown
// (left unanswered): whether it was.
bool AnswerUntil(const PtyControl& pty, const std::string& mark) {
  std::vector<std::string> marks;
  for (const Question& q : kQuestions) marks.push_back(q.mark);
  for (;;) {
    int which = pty.WaitForAny(marks);
    if (which < 0) return false;
    const Question& q = kQuestions[static_cast<size_t>(which)];
    if (q.mark == mark) return true;
    (void)!write(pty.terminal, q.answer.data(), q.answer.size());
    if (!q.over.empty()) pty.WaitForAny(q.over);
  }
}

// Answers every question while a thread of its own sends sig once FILE
// names the run's process (a test hook paused it there).
void AnswerAllAndSignalWhenPaused(const PtyControl& pty, const fs::path& file, int sig) {
  std::thread signaller([&] {
    if (PollFor([&] { return !ReadAll(file).empty(); })) kill(pty.pid, sig);
  });
  AnswerAll(pty);
  signaller.join();
}

// A signal from outside at a question (an interrupt, a terminate, a hang-up)
// leaves the terminal as it was found: the cursor that a list question hid
// is shown again, and the interrupt's line starts a line of its own rather
// than follow a yes/no question on its line.
TEST_F(UpgradePipeline, ASignalAtAQuestionLeavesTheTerminalAsItWasFound) {
  const std::string hide = "\x1b[?25l", show = "\x1b[?25h";
  for (const Question& q : {kQuestions[0], kQuestions[1]}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(q.mark + " " + strsignal(sig));
      Sandbox b;
      V2Project(b);
      V1Project(b);
      PtyResult r = RunInPtyWhile(b, kUpgrade, [&](const PtyControl& pty) {
        if (AnswerUntil(pty, q.mark)) kill(pty.pid, sig);
      });
      EXPECT_EQ(r.status, 1) << r.output;
      const size_t hidden = r.output.rfind(hide), shown = r.output.rfind(show);
      if (q.mark == kQuestions[1].mark) {
        EXPECT_NE(hidden, std::string::npos) << r.output;
      }
      if (hidden != std::string::npos) {
        EXPECT_TRUE(shown != std::string::npos && shown > hidden) << ::testing::PrintToString(r.output);
      }
      const auto lines = LinesAfterCtrlC(r.output);  // no Ctrl-C: every line with text
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(Has(lines.back(), "Process interrupted. Terminating gracefully...")) << r.output;
      EXPECT_FALSE(Has(lines.back(), "?")) << lines.back();  // no question's text before it
    }
  }
}

// A signal while a step's files are staged, to be put in place together,
// leaves none of them behind (a hang-up too) and the project at v2; the next
// run then finishes the job.
TEST_F(UpgradePipeline, ASignalWhileAStepIsStagedLeavesNoStagedFileAndARerunFinishesTheJob) {
  V1Project();
  PtyResult whole = RunInPtyWhile(box, kUpgrade, [](const PtyControl& pty) { AnswerAll(pty); });
  ASSERT_EQ(whole.status, 0) << whole.output;
  const auto upgraded = Upgraded(box);

  auto stopWhileStaged = [&](int sig) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox b;
    V2Project(b);
    V1Project(b);
    TempDir tmp;
    const fs::path marker = tmp.path() / "paused";
    b.env["TRELVO_QOX_TEST_PAUSE_STAGED"] = "1:" + marker.string();
    PtyResult broken =
        RunInPtyWhile(b, kUpgrade, [&](const PtyControl& pty) { AnswerAllAndSignalWhenPaused(pty, marker, sig); });
    EXPECT_EQ(broken.status, 1) << broken.output;
    ASSERT_FALSE(ReadAll(marker).empty()) << broken.output;
    for (const auto& [file, text] : RegularFiles(b.work())) EXPECT_FALSE(Has(file, ".staged-")) << file;
    EXPECT_EQ(b.ReadFile("trelvo.yaml"), "version: v2\n");

    b.env.erase("TRELVO_QOX_TEST_PAUSE_STAGED");
    PtyResult again = RunInPtyWhile(b, kUpgrade, [](const PtyControl& pty) { AnswerAll(pty); });
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(Upgraded(b), upgraded);
  };
  std::vector<std::thread> runs;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) runs.emplace_back(stopWhileStaged, sig);
  for (auto& t : runs) t.join();
}

// An interrupt as the finished upgrade is about to give its closing hint:
// the hint does not follow the interrupt's line, which stays the last.
TEST_F(UpgradePipeline, NoHintFollowsTheInterruptsLine) {
  V1Project();
  TempDir tmp;
  const fs::path marker = tmp.path() / "paused";
  box.env["TRELVO_QOX_TEST_PAUSE_BEFORE_HINT"] = marker.string();
  PtyResult r =
      RunInPtyWhile(box, kUpgrade, [&](const PtyControl& pty) { AnswerAllAndSignalWhenPaused(pty, marker, SIGHUP); });
  EXPECT_EQ(r.status, 1) << r.output;
  ASSERT_FALSE(ReadAll(marker).empty()) << r.output;
  EXPECT_EQ(box.ReadFile("trelvo.yaml"), "version: v3\n");
  EXPECT_FALSE(Has(r.output, "HINT")) << r.output;
  const auto lines = LinesAfterCtrlC(r.output);  // no Ctrl-C: every line with text
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Has(lines.back(), "Process interrupted. Terminating gracefully...")) << r.output;
}

// ---- the metadata codemods with the embedded tool

class MetadataCodemodsWithTheTool : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile("supergraph.yaml",
                  "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                  "      supergraph: ../supergraph.yaml\n");
    fs::create_directories(box.At("app/metadata"));
    box.WriteFile("app/subgraph.yaml", kSubgraph);
    box.WriteFile("app/metadata/artist.vqd", kArtistMetadata);
  }
  static constexpr const char* kSubgraph =
      "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
      "  includePaths:\n    - metadata\n";
  // The debug line that shows the tool's arguments.
  static std::string ToolLine(const std::string& err) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
      if (line.find("--projectDir") != std::string::npos) return line;
    return "";
  }
  // The words of the tool's command line as the debug line shows it, read
  // as a shell reads them ('...', "..." and \ quoting): a path under TMPDIR
  // may hold spaces and quotes.
  static std::vector<std::string> ToolWords(const std::string& err) {
    const auto j = nlohmann::json::parse(ToolLine(err), nullptr, false);
    if (!j.is_object() || !j.contains("Command") || !j["Command"].is_string()) return {};
    const std::string line = j["Command"].get<std::string>();
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == ' ') {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
        continue;
      }
      inWord = true;
      if (c == '\'' && line.find('\'', i + 1) != std::string::npos) {
        const size_t end = line.find('\'', i + 1);
        word += line.substr(i + 1, end - i - 1);
        i = end;
      } else if (c == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1]) != nullptr) ++i;
          word += line[i];
        }
      } else if (c == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else {
        word += c;
      }
    }
    if (inWord) words.push_back(word);
    return words;
  }
  // Whether the tool's command line gives flag the value path.
  static bool Gives(const std::string& err, const std::string& flag, const fs::path& path) {
    const std::vector<std::string> words = ToolWords(err);
    auto it = std::find(words.begin(), words.end(), flag);
    return it != words.end() && std::next(it) != words.end() && *std::next(it) == path.string();
  }
  Sandbox box;
};

TEST_F(MetadataCodemodsWithTheTool, RenameGraphqlPrefixesRewritesMetadataAndTheSubgraphConfig) {
  RunResult r = box.Run({"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml",
                         "--graphql-root-field", "app_", "--no-update-subgraph-config"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.ReadFile("app/subgraph.yaml"), kSubgraph);
  const std::string renamed = box.ReadFile("app/metadata/artist.vqd");
  EXPECT_NE(renamed.find("queryRootField: app_artists\n"), std::string::npos) << renamed;
  EXPECT_NE(renamed.find("queryRootField: app_artistById\n"), std::string::npos) << renamed;
  EXPECT_NE(renamed.find("typeName: ArtistBoolExp\n"), std::string::npos) << renamed;

  // Again with the config written: a prefix already there is not added twice.
  r = box.Run({"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-root-field", "app_"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.ReadFile("app/metadata/artist.vqd"), renamed);
  EXPECT_EQ(box.ReadFile("app/subgraph.yaml"),
            "kind: Subgraph\nversion: v2\ndefinition:\n    name: app\n    generator:\n        rootPath: .\n"
            "        graphqlRootFieldPrefix: app_\n    includePaths:\n        - metadata\n");
}

TEST_F(MetadataCodemodsWithTheTool, UpgradesTakeTheSubgraphOrTheContextsSupergraph) {
  RunResult r = box.Run({"codemod", "upgrade-graphqlconfig-aggregate", "--subgraph", "app/subgraph.yaml",
                         "--log-level", "debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added the aggregate settings to GraphqlConfig in app/metadata/artist.vqd\n");
  EXPECT_TRUE(Gives(r.err, "--subgraphManifest", box.At("app/subgraph.yaml"))) << r.err;
  EXPECT_EQ(ToolLine(r.err).find("--supergraphManifest"), std::string::npos) << r.err;

  r = box.Run({"codemod", "upgrade-object-boolean-expression-types", "--log-level", "debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Upgraded ObjectBooleanExpressionType \"ArtistBoolExp\" to BooleanExpressionType in "
            "app/metadata/artist.vqd\n");
  EXPECT_TRUE(Gives(r.err, "--supergraphManifest", box.At("supergraph.yaml"))) << r.err;
  EXPECT_EQ(ToolLine(r.err).find("--subgraphManifest"), std::string::npos) << r.err;
  const std::string upgraded = box.ReadFile("app/metadata/artist.vqd");
  EXPECT_EQ(upgraded.find("ObjectBooleanExpressionType"), std::string::npos) << upgraded;
  EXPECT_NE(upgraded.find("---\nkind: BooleanExpressionType\nversion: v1\ndefinition:\n  name: ArtistBoolExp\n"),
            std::string::npos)
      << upgraded;
  EXPECT_NE(upgraded.find("    aggregate:\n      filterInputFieldName: filter_input\n"), std::string::npos) << upgraded;
}

}  // namespace
}  // namespace qox::testing::upgrade_project_test
