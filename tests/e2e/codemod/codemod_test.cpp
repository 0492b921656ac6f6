// The interactive codemods as a process on a terminal: prompts answered by
// their text, the files they write, and what is refused before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_docker.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::codemod_test {
namespace {

// A v1 supergraph whose paths are relative to the project root: globals rooted at "globals", one
// subgraph "app" rooted at "app" with env file ".env.app". The upgrade's expected output rebases
// these to each subgraph's own directory, so rootPath becomes "." and envFile becomes
// "../.env.app".
constexpr const char* kV1Supergraph =
    "kind: Supergraph\nversion: v1\ndefinition:\n  supergraph_globals:\n    generator:\n      rootPath: globals\n"
    "    includePaths:\n      - globals\n  subgraphs:\n    app:\n      generator:\n        rootPath: app\n"
    "      envFile: .env.app\n      includePaths:\n        - app\n";

// Each test starts from a v2 project with the v1 supergraph above, a started fake control plane
// and a PAT in the environment.
class UpgradeSupergraph : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    cp.Start();
    box.env.merge(cp.Env());
    // This PAT is what makes the run count as logged in: RefusalsComeBeforeAnythingIsRead erases
    // it and then gets "Not logged in".
    box.env["TRELVO_QOX_PAT"] = "tok-1";
    box.WriteFile("trelvo.yaml", "version: v2\n");
    box.WriteFile("supergraph.yaml", kV1Supergraph);
    // Both directories must exist because the codemod writes globals/subgraph.yaml and
    // app/subgraph.yaml into them.
    fs::create_directories(box.At("globals"));
    fs::create_directories(box.At("app"));
  }
  Sandbox box;
  FakeControlPlane cp;
};

TEST_F(UpgradeSupergraph, WritesTheSubgraphConfigsThenHasNothingLeftToDo) {
  // Each step pairs a prompt's text with the keys typed when it shows; "\r" alone takes the
  // default answer, and the three prompts are expected in this order.
  PtyResult r = RunInPty(box, {"codemod", "upgrade-supergraph-config-v1-to-v2", "--dir", "."},
                         {{"Continue?", "\r"},
                          {"Continue and see a summary of changes that would be made?", "\r"},
                          {"Apply the changes?", "\r"}});
  ASSERT_EQ(r.status, 0) << r.output;
  // The globals subgraph takes its name from its directory and gets no envFile, since the v1
  // globals had none.
  EXPECT_EQ(box.ReadFile("globals/subgraph.yaml"),
            "kind: Subgraph\nversion: v1\ndefinition:\n  generator:\n    rootPath: .\n  includePaths:\n    - .\n"
            "  name: globals\n");
  EXPECT_EQ(box.ReadFile("app/subgraph.yaml"),
            "kind: Subgraph\nversion: v1\ndefinition:\n  generator:\n    rootPath: .\n  envFile: ../.env.app\n"
            "  includePaths:\n    - .\n  name: app\n");
  // The v2 supergraph keeps only the list of subgraph files, globals first, then app.
  EXPECT_EQ(box.ReadFile("supergraph.yaml"),
            "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - globals/subgraph.yaml\n"
            "    - app/subgraph.yaml\n");
  // Lines read from the terminal end in "\r\n" because the terminal turns each newline into CR LF.
  EXPECT_TRUE(Has(r.output, "    - supergraph.yaml\r\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "      - \"app/subgraph.yaml\" will be created representing Subgraph app.")) << r.output;
  EXPECT_TRUE(Has(r.output, "Applying changes for \"supergraph.yaml\". Done")) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "HINT A Subgraph called \"globals\" was added to represent Supergraph wide configurations. Create "
                  "this Subgraph in your cloud Project: qox project subgraph create globals --project <project-name>"))
      << r.output;
  EXPECT_TRUE(Has(r.output,
                  "HINT For local development, make sure to run the latest version of engine that supports the new "
                  "metadata."))
      << r.output;

  // Both hints go to standard error: a run without a terminal shows what
  // reaches standard output.
  RunResult again = box.Run({"codemod", "upgrade-supergraph-config-v1-to-v2", "--dir", "."});
  // The supergraph is now v2, so this run has nothing to do; its standard output holding only this
  // line shows the hints of the first run went elsewhere.
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Nothing to upgrade.\n");
}

// Names from the user's project (a badly named file, a well named one, a
// subgraph's name) are shown escaped, each on its line.
TEST_F(UpgradeSupergraph, NamesFromTheProjectAreShownEscaped) {
  const std::string hostile = "\x1b]0;title\x07\x1b[2J\u009b6n\u202e\u2028";
  const std::string shown = R"(\e]0;title\a\e[2J\u009b6n\u202e\u2028)";
  // A valid v1 supergraph under a name that also carries a newline and a forged "HINT" line; such
  // names make the codemod ask "Ignore the files and continue?".
  box.WriteFile("sg" + hostile + "\nHINT forged.yaml", kV1Supergraph);
  std::string named = kV1Supergraph;
  named.replace(named.find("    app:"), 8, "    \"app\\e]0;title\\a\\e[2J\\x9b6n\\u202e\\L\":");
  box.WriteFile("supergraph.x" + hostile + ".yaml", named);
  // "Apply the changes?" is answered "n", so the run ends with status 0 but writes nothing, as the
  // last two checks confirm.
  PtyResult r = RunInPty(box, {"codemod", "upgrade-supergraph-config-v1-to-v2", "--dir", "."},
                         {{"Ignore the files and continue?", "\r"},
                          {"Continue?", "\r"},
                          {"Continue and see a summary of changes that would be made?", "\r"},
                          {"Apply the changes?", "n\r"}});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> screen = ScreenLines(r.output);
  // Matches whole screen lines only, so a name split across two lines by a raw newline would not
  // count.
  auto shows = [&](const std::string& line) { return std::find(screen.begin(), screen.end(), line) != screen.end(); };
  EXPECT_TRUE(shows("    - sg" + shown + R"(\nHINT forged.yaml)")) << r.output;
  EXPECT_TRUE(shows("    - supergraph.x" + shown + ".yaml")) << r.output;
  // The new file's name is derived from the supergraph file's name; in that file name ESC shows as
  // \x1b, while in the subgraph's name it shows as \e.
  EXPECT_TRUE(shows("      - \"app/subgraph.x\\x1b]0;title\\a\\x1b[2J\\u009b6n\\u202e\\u2028.yaml\" will be created "
                    "representing Subgraph app" + shown + "."))
      << r.output;
  // None of the raw sequences, nor the forged line break, may reach the terminal at all.
  for (const char* raw : {"\x1b]0;", "\x07", "\x1b[2J", "\u009b", "\u202e", "\u2028", "\nHINT forged"})
    EXPECT_EQ(r.output.find(raw), std::string::npos) << ::testing::PrintToString(raw) << " in " << r.output;
  EXPECT_EQ(box.ReadFile("supergraph.yaml"), kV1Supergraph);
  EXPECT_FALSE(fs::exists(box.At("app/subgraph.yaml")));
}

TEST_F(UpgradeSupergraph, AnExistingSubgraphConfigFailsValidationAndNothingIsWritten) {
  // A subgraph config already in place makes validation fail after all three prompts are answered.
  box.WriteFile("app/subgraph.yaml", "mine\n");
  PtyResult r = RunInPty(box, {"codemod", "upgrade-supergraph-config-v1-to-v2", "--dir", "."},
                         {{"Continue?", "\r"},
                          {"Continue and see a summary of changes that would be made?", "\r"},
                          {"Apply the changes?", "\r"}});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Validation failed: file \"app/subgraph.yaml\" already exists.")) << r.output;
  // Validation fails before any write: the existing file, the supergraph and the globals directory
  // are all as they were.
  EXPECT_EQ(box.ReadFile("app/subgraph.yaml"), "mine\n");
  EXPECT_EQ(box.ReadFile("supergraph.yaml"), kV1Supergraph);
  EXPECT_FALSE(fs::exists(box.At("globals/subgraph.yaml")));
}

TEST_F(UpgradeSupergraph, RefusalsComeBeforeAnythingIsRead) {
  fs::remove(box.At("trelvo.yaml"));  // nothing to find: only a refusal can explain the error
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  };
  // Each unsupported output format or flag is refused with exactly one message and status 1.
  for (const Case& c : std::vector<Case>{{{"--out", "json"}, "Format \"json\" not supported for this command."},
                                         {{"--out", "yaml"}, "Format \"yaml\" not supported for this command."},
                                         {{"--no-prompt"}, "Flag --no-prompt is not supported for this command."}}) {
    std::vector<std::string> args = {"codemod", "upgrade-supergraph-config-v1-to-v2", "--dir", "."};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Messages(r.err), c.message + "\n") << r.err;
  }

  // With no PAT the login check also comes before the project is looked for, since trelvo.yaml is
  // still removed.
  box.env.erase("TRELVO_QOX_PAT");
  RunResult r = box.Run({"codemod", "upgrade-supergraph-config-v1-to-v2", "--dir", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Messages(r.err), "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n") << r.err;
}

// A v2 context whose supergraph path is relative to the .trelvo directory that holds it.
constexpr const char* kV2Context =
    "kind: Context\nversion: v2\ndefinition:\n  current: default\n  contexts:\n    default:\n"
    "      supergraph: ../supergraph.yaml\n";

// A v3 project holding a v2 context; unlike the supergraph fixture it needs no control plane or
// PAT.
class UpgradeContext : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml", kV2Context);
  }
  PtyResult Upgrade(const std::vector<PtyStep>& dialogue) {
    return RunInPty(box, {"codemod", "upgrade-context-v2-to-v3", "--dir", "."}, dialogue);
  }
  std::string Context() const { return box.ReadFile(".trelvo/context.yaml"); }
  Sandbox box;
};

TEST_F(UpgradeContext, ChoosingAFoundComposeFile) {
  box.WriteFile("compose.yaml", "services: {}\n");
  box.WriteFile("docker-compose.yml", "services: {}\n");
  // The second "\r" picks the first choice, which is compose.yaml.
  PtyResult r = Upgrade({{"Continue?", "\r"}, {"Choose the docker-compose file", "\r"}});
  ASSERT_EQ(r.status, 0) << r.output;
  size_t at = r.output.find("Choose the docker-compose file to be used to run Trelvo engine");
  ASSERT_NE(at, std::string::npos) << r.output;
  // Each search starts at the question, so a name printed earlier in the output cannot match.
  size_t a = r.output.find("compose.yaml", at), b = r.output.find("docker-compose.yml", at),
         c = r.output.find("Provide path manually", at), d = r.output.find("Skip", at);
  // The chain of "<" also proves a, b and c were found, since npos is the largest value; only d
  // needs its own check.
  EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << r.output;
  // The upgrade adds a docker-start script for bash and PowerShell that names the chosen compose
  // file and fetches the PAT from `qox auth print-pat`.
  EXPECT_EQ(Context(),
            "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
            "      supergraph: ../supergraph.yaml\n  scripts:\n    docker-start:\n"
            "      bash: TRELVO_QOX_PAT=$(qox auth print-pat) docker compose -f compose.yaml --env-file .env up "
            "--build --pull always -d\n"
            "      powershell: $Env:TRELVO_QOX_PAT = qox auth print-pat; docker compose -f compose.yaml --env-file "
            ".env up --build --pull always -d\n");
  EXPECT_TRUE(Has(r.output, "Context config updated successfully")) << r.output;
  EXPECT_TRUE(Has(r.output, "HINT You can now run `qox run docker-start`")) << r.output;

  // Upgraded: an info line, no question, nothing written.
  const std::string upgraded = Context();
  // Without a terminal, the already upgraded context gives only an informational message on
  // standard error.
  RunResult again = box.Run({"codemod", "upgrade-context-v2-to-v3", "--dir", "."});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(Messages(again.err), "Project context is already in the latest version.\n");
  EXPECT_EQ(Context(), upgraded);
}

TEST_F(UpgradeContext, ATypedPathWithABlankReachesDockerAsOneArgument) {
  // With no compose file in the project, the codemod asks for a path, and a name with a blank is
  // typed in.
  PtyResult r = Upgrade({{"Continue?", "\r"}, {"Enter path to docker-compose file", "my compose.yaml\r"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(Context(), "version: v3\n")) << Context();

  // FAKE_DOCKER_ARGS names the file where the fake docker records its arguments, one per line.
  UseFakeDocker(box, box.home() / "bin");
  const fs::path args = box.home() / "docker-args";
  box.env["FAKE_DOCKER_ARGS"] = args.string();
  RunResult run = box.Run({"run", "docker-start"});
  ASSERT_EQ(run.status, 0) << run.err;
  // "my compose.yaml" on one line shows the script passed the path to docker as a single argument,
  // not split at the blank.
  EXPECT_EQ(ReadAll(args), "compose\n-f\nmy compose.yaml\n--env-file\n.env\nup\n--build\n--pull\nalways\n-d\n");
}

// A declined or skipped upgrade leaves the project byte for byte as it was
// (no lock file either).
TEST_F(UpgradeContext, SkipWritesNothing) {
  box.WriteFile("compose.yaml", "services: {}\n");
  // A snapshot of the whole work tree, so any file written or left behind would show up as a
  // difference.
  const auto before = Tree(box.work());
  // Up from the first choice wraps to the last: "Skip".
  PtyResult r = Upgrade({{"Continue?", "\r"}, {"Choose the docker-compose file", "\x1b[A\r"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Skipped updating context config")) << r.output;
  EXPECT_EQ(Tree(box.work()), before);

  // Declining the first question must also leave the tree unchanged.
  r = Upgrade({{"Continue?", "n\r"}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Tree(box.work()), before);
}

// ---- the traces variable renamed across connector configs, Compose files
// and env files

std::string TracesConnector(const std::string& name) {
  // A connector config mapping the traces variable from APP_<name>_OTEL, next to an unrelated
  // OTHER entry that must stay as it is.
  return "kind: Connector\nversion: v2\ndefinition:\n  name: " + name +
         "\n  subgraph: app\n  source: trelvo/postgres:v1\n  context: .\n  envMapping:\n"
         "    OTEL_EXPORTER_OTLP_TRACES_ENDPOINT:\n      fromEnv: APP_" + name + "_OTEL\n    OTHER:\n      fromEnv: OTHER\n";
}

// Two connectors, a and b, in subgraph "app"; b has a map-style compose file with an env file, and
// each test supplies a's compose file.
class FixTracesEnvVar : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_PAT"] = "tok-1";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile("supergraph.yaml",
                  "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
    fs::create_directories(box.At("app/connector/a"));
    fs::create_directories(box.At("app/connector/b"));
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths: []\n");
    box.WriteFile("app/connector/a/connector.yaml", TracesConnector("a"));
    box.WriteFile("app/connector/b/connector.yaml", TracesConnector("b"));
    box.WriteFile("app/connector/b/compose.yaml", kMapCompose);
    // The env file has a comment line, an "export" prefix, a trailing comment and an unexpanded
    // ${HOME_URL}, all of which the rename must leave in place.
    box.WriteFile("app/connector/b/b.env",
                  "# tracing\nexport OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://from-file # collector\nKEEP=${HOME_URL}\n");
  }
  // List-form environment with comments and a bare HOST entry that has no value.
  static constexpr const char* kListCompose =
      "# connector a\nservices:\n  app_a:\n    image: pg # pinned\n    environment:\n"
      "      - OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://a:4317\n      - HOST\n";
  // Map-form environment with an env_file list naming b.env beside it.
  static constexpr const char* kMapCompose =
      "services:\n  app_b:\n    environment:\n      OTEL_EXPORTER_OTLP_TRACES_ENDPOINT: http://b:4317\n"
      "      KEEP: x\n    env_file:\n      - b.env\n";
  // Only the envMapping key is renamed; the fromEnv value APP_<name>_OTEL keeps its old text.
  std::string Renamed(const std::string& name) const {
    return "kind: Connector\nversion: v2\ndefinition:\n  name: " + name +
           "\n  subgraph: app\n  source: trelvo/postgres:v1\n  context: .\n  envMapping:\n"
           "    OTEL_EXPORTER_OTLP_ENDPOINT:\n      fromEnv: APP_" + name + "_OTEL\n    OTHER:\n      fromEnv: OTHER\n";
  }
  // The connector prompts come in path order, a before b, and "n" ends the search for more config
  // files.
  static std::vector<PtyStep> ConnectorSteps() {
    return {{"Continue?", "\r"},
            {"Do you want to update the Connector configuration file \"app/connector/a/connector.yaml\"?", "\r"},
            {"Do you want to update the Connector configuration file \"app/connector/b/connector.yaml\"?", "\r"},
            {"Are there more connector Configuration files?", "n\r"}};
  }
  Sandbox box;
};

TEST_F(FixTracesEnvVar, RenamesInConfigsComposeFilesAndTheirEnvFiles) {
  box.WriteFile("app/connector/a/compose.yaml", kListCompose);
  std::vector<PtyStep> steps = ConnectorSteps();
  // The compose prompts come after the connector prompts, again a before b.
  steps.insert(steps.end(), {{"Do you want to update the docker compose file \"app/connector/a/compose.yaml\"?", "\r"},
                             {"Do you want to update the docker compose file \"app/connector/b/compose.yaml\"?", "\r"},
                             {"Are there more docker compose files?", "n\r"}});
  PtyResult r = RunInPty(box, {"codemod", "fix-traces-env-var", "--dir", "."}, steps);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(box.ReadFile("app/connector/a/connector.yaml"), Renamed("a"));
  EXPECT_EQ(box.ReadFile("app/connector/b/connector.yaml"), Renamed("b"));
  EXPECT_EQ(box.ReadFile("app/connector/a/compose.yaml"),
            "# connector a\nservices:\n  app_a:\n    image: pg # pinned\n    environment:\n"
            "      - OTEL_EXPORTER_OTLP_ENDPOINT=http://a:4317\n      - HOST\n");
  EXPECT_EQ(box.ReadFile("app/connector/b/compose.yaml"),
            "services:\n  app_b:\n    environment:\n      OTEL_EXPORTER_OTLP_ENDPOINT: http://b:4317\n"
            "      KEEP: x\n    env_file:\n      - b.env\n");
  // The variable is renamed on its line; the rest of the file's text stays.
  EXPECT_EQ(box.ReadFile("app/connector/b/b.env"),
            "# tracing\nexport OTEL_EXPORTER_OTLP_ENDPOINT=http://from-file # collector\nKEEP=${HOME_URL}\n");
}

// Each file is written as the user agrees to its change, before its success
// line: a broken compose file of the second connector ends the run, and what
// was updated before it (the first connector's config, compose file and env
// file, the second's config) stays updated.
TEST_F(FixTracesEnvVar, ABrokenComposeFileEndsTheRunAndEarlierUpdatesStay) {
  // Here connector a's compose file is in map form with its own env file, so both can be updated
  // before b is reached.
  box.WriteFile("app/connector/a/compose.yaml",
                "services:\n  app_a:\n    environment:\n      OTEL_EXPORTER_OTLP_TRACES_ENDPOINT: http://a:4317\n"
                "    env_file:\n      - a.env\n");
  box.WriteFile("app/connector/a/a.env", "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://a-file\n");
  // Unclosed flow sequence: b's compose file cannot be parsed as YAML.
  box.WriteFile("app/connector/b/compose.yaml", "services:\n  app_b: [\n");
  std::vector<PtyStep> steps = ConnectorSteps();
  // No prompt for b's compose file is expected, since reading it fails before the question is
  // asked.
  steps.push_back({"Do you want to update the docker compose file \"app/connector/a/compose.yaml\"?", "\r"});
  PtyResult r = RunInPty(box, {"codemod", "fix-traces-env-var", "--dir", "."}, steps);
  EXPECT_EQ(r.status, 1) << r.output;
  // The error line shows the compose file's absolute path, while the success lines below show
  // paths relative to the project.
  EXPECT_TRUE(Has(r.output, "ERR read docker compose \"" + box.At("app/connector/b/compose.yaml").string() + "\": yaml: "))
      << r.output;
  for (const char* line :
       {"INF Connector \"app/connector/a/connector.yaml\" updated successfully",
        "INF Connector \"app/connector/b/connector.yaml\" updated successfully",
        "INF Service \"app_a\" in docker compose \"app/connector/a/compose.yaml\" updated successfully",
        "INF Env file \"app/connector/a/a.env\" for service \"app_a\" in docker compose "
        "\"app/connector/a/compose.yaml\" updated successfully"})
    EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
  EXPECT_EQ(box.ReadFile("app/connector/a/connector.yaml"), Renamed("a"));
  EXPECT_EQ(box.ReadFile("app/connector/b/connector.yaml"), Renamed("b"));
  EXPECT_EQ(box.ReadFile("app/connector/a/compose.yaml"),
            "services:\n  app_a:\n    environment:\n      OTEL_EXPORTER_OTLP_ENDPOINT: http://a:4317\n"
            "    env_file:\n      - a.env\n");
  EXPECT_EQ(box.ReadFile("app/connector/a/a.env"), "OTEL_EXPORTER_OTLP_ENDPOINT=http://a-file\n");
  // The broken file and b's env file, which would only be reached through it, are left as they
  // were.
  EXPECT_EQ(box.ReadFile("app/connector/b/compose.yaml"), "services:\n  app_b: [\n");
  EXPECT_EQ(box.ReadFile("app/connector/b/b.env"),
            "# tracing\nexport OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://from-file # collector\nKEEP=${HOME_URL}\n");
}

}  // namespace
}  // namespace qox::testing::codemod_test
