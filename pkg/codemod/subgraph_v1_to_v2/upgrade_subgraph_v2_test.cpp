/*
 * Runs the subgraph v1-to-v2 step against a temporary project, answering its questions through a
 * scripted pseudo-terminal. The tests check the rewritten config text and the log messages. They
 * cover an env file with variables, an empty env file, a missing env file with a skipped path
 * question, and a "no" at the first question.
 */
#include "pkg/codemod/subgraph_v1_to_v2/upgrade_subgraph_v2.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/error/error.h"
#include "tests/support/harness.h"
#include "tests/support/project_dir.h"
#include "tests/support/pty_terminal.h"

namespace qox::codemod::subgraph_v1_to_v2::upgrade_subgraph_v2_test {
namespace {

// Both supergraph files passed by Run get this same content, which names only app/subgraph.yaml.
constexpr const char* kSupergraph = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n";
// This v1 text has comments and puts name last; the upgraded output drops the comments and puts
// name first, because the whole document is marshalled anew.
constexpr const char* kV1 =
    "# the app\nkind: Subgraph\nversion: v1\ndefinition:\n  generator:\n    rootPath: .  # here\n"
    "  envFile: .env.app\n  includePaths:\n    - metadata\n  name: app\n";

class UpgradeSubgraphs : public ::testing::Test {
 protected:
  // Each step pairs a prompt fragment with the keys typed in reply. Both supergraph configs are
  // always passed.
  Err Run(std::vector<testing::PtyTerminal::Step> dialogue) {
    testing::PtyTerminal pty;
    pty.Script(std::move(dialogue));
    Err err = UpgradeSubgraphV1ToV2({.Logger = &logger,
                                     .SupergraphFiles = {dir.At("supergraph.yaml"), dir.At("supergraph.cloud.yaml")},
                                     .WorkingDir = dir.root(),
                                     .Out = &out,
                                     .Term = pty.term()});
    pty.Finish();
    return err;
  }
  // Gives each later run a fresh sink, so its messages are checked on their own.
  void ResetLogs() {
    logs = std::make_shared<log::StringSink>();
    logger = log::Logger::Json(logs);
  }
  // The log messages, without the readers' own lines.
  std::string Messages() const {
    std::istringstream in(testing::Messages(logs->str()));
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("Reading ")) kept += line + "\n";
    return kept;
  }

  testing::WorkingTempDir dir;
  std::ostringstream out;
  std::shared_ptr<log::StringSink> logs = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(logs);
};

TEST_F(UpgradeSubgraphs, EnvFileVariablesBecomeTheMapping) {
  dir.Write("supergraph.yaml", kSupergraph);
  dir.Write("supergraph.cloud.yaml", kSupergraph);  // names app too: upgraded once
  dir.Write("app/subgraph.yaml", kV1);
  // The file lists B first, but the mapping comes out as A and then B.
  dir.Write("app/.env.app", "B=2\nA=1\n");
  // "\r" takes the question's default, which is yes.
  ASSERT_FALSE(Run({{"Continue?", "\r"}}));
  EXPECT_EQ(dir.Read("app/subgraph.yaml"),
            "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
            "  envFile: .env.app\n  includePaths:\n    - metadata\n  envMapping:\n    A:\n      fromEnv: A\n"
            "    B:\n      fromEnv: B\n");
  // The message that ends in "\n" itself shows up as an extra blank line.
  EXPECT_EQ(Messages(),
            "Updating Subgraph config: \"app/subgraph.yaml\"\n"
            "Using env file \".env.app\" from config to generate env mapping\n"
            "Subgraph config \"app/subgraph.yaml\" upgraded to v2\n\n");

  // A second run skips the upgraded file.
  ResetLogs();
  ASSERT_FALSE(Run({{"Continue?", "\r"}}));
  EXPECT_NE(Messages().find("Skipping Subgraph config \"app/subgraph.yaml\" as it has version v2\n"),
            std::string::npos);
}

TEST_F(UpgradeSubgraphs, EmptyOrMissingEnvFile) {
  dir.Write("supergraph.yaml", kSupergraph);
  dir.Write("supergraph.cloud.yaml", kSupergraph);
  dir.Write("app/subgraph.yaml", kV1);
  dir.Write("app/.env.app", "# nothing yet\n");
  ASSERT_FALSE(Run({{"Continue?", "\r"}}));
  EXPECT_EQ(dir.Read("app/subgraph.yaml"),
            "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
            "  envFile: .env.app\n  includePaths:\n    - metadata\n");
  // With no variables the config is still raised to v2, only without an envMapping.
  EXPECT_NE(Messages().find("No env variables found. Skipping generation of env mapping\n"), std::string::npos);

  // No envFile and nothing beside the config: Enter at the path question
  // leaves the config at v1 with an error line.
  std::string v1 = kV1;
  // 20 is the length of "  envFile: .env.app\n".
  v1.replace(v1.find("  envFile: .env.app\n"), 20, "");
  dir.Write("app/subgraph.yaml", v1);
  std::filesystem::remove(dir.At("app/.env.app"));
  ResetLogs();
  // No .env files sit beside the config, so the step goes straight to the path question; Enter
  // returns an empty path.
  ASSERT_FALSE(Run({{"Continue?", "\r"}, {"Press enter to skip", "\r"}}));
  EXPECT_EQ(dir.Read("app/subgraph.yaml"), v1);
  // The failure is logged at error level, yet Run itself returns no error.
  EXPECT_NE(logs->str().find("\"level\":\"error\""), std::string::npos);
  EXPECT_NE(Messages().find("Error opening env file"), std::string::npos) << Messages();

  // "no" changes nothing.
  ASSERT_FALSE(Run({{"Continue?", "n\r"}}));
  EXPECT_EQ(dir.Read("app/subgraph.yaml"), v1);
}

}  // namespace
}  // namespace qox::codemod::subgraph_v1_to_v2::upgrade_subgraph_v2_test
