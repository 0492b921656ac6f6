/*
 * Tests the context upgrade step end to end in a temporary project directory. Its continue prompt
 * is driven through a scripted pseudo-terminal. Each test checks the written context file, the env
 * files, the terminal output and the JSON log messages.
 */
#include "pkg/codemod/context_v1_to_v2/upgrade_context_v2.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/harness.h"
#include "tests/support/project_dir.h"
#include "tests/support/pty_terminal.h"

namespace qox::codemod::context_v1_to_v2::upgrade_context_v2_test {
namespace {

constexpr const char* kSupergraph = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs: []\n";

class UpgradeContext : public ::testing::Test {
 protected:
  // Runs the step, answering yes to its question.
  Err Run(const std::vector<std::string>& supergraphs) {
    // Paths are made absolute, as UpgradeContextV2Opts expects for SupergraphFiles.
    std::vector<std::string> abs;
    for (const auto& s : supergraphs) abs.push_back(dir.At(s));
    testing::PtyTerminal pty;
    // The only scripted exchange is a carriage return after the Continue? prompt, which lets the
    // step go on.
    pty.Script({{"Continue?", "\r"}});
    Err err = UpgradeContextV2({.Logger = &logger,
                                .ProjectRoot = dir.root(),
                                .SupergraphFiles = abs,
                                .Out = &out,
                                .Getwd = projectdir::ProcessGetwd(),
                                .Term = pty.term()});
    pty.Finish();
    return err;
  }
  std::string Context() const { return dir.Read(".trelvo/context.yaml"); }

  testing::WorkingTempDir dir;
  std::ostringstream out;
  std::shared_ptr<log::StringSink> logs = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(logs);
};

TEST_F(UpgradeContext, NoContextFileGivesOneDefaultContext) {
  dir.Write("supergraph.yaml", kSupergraph);
  ASSERT_FALSE(Run({"supergraph.yaml"}));
  // With no old file, only the local env file is carried. Paths are written relative to .trelvo,
  // hence the ../ prefixes, and supergraph.yaml gives the context name default.
  EXPECT_EQ(Context(),
            "kind: Context\nversion: v2\ndefinition:\n  current: default\n  contexts:\n    default:\n"
            "      supergraph: ../supergraph.yaml\n      localEnvFile: ../.env\n");
  EXPECT_EQ(dir.Read(".env"), "");
  // No project value means no cloud env file is carried or created.
  EXPECT_FALSE(std::filesystem::exists(dir.At(".env.cloud")));
  EXPECT_TRUE(out.str().ends_with("Context upgraded successfully\n\n")) << out.str();
  const std::string messages = testing::Messages(logs->str());
  EXPECT_NE(messages.find("Created file \".env\"\n"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Created context \"default\" for Supergraph config \"supergraph.yaml\".\n"),
            std::string::npos);
}

TEST_F(UpgradeContext, OldValuesGoIntoEveryContextAndTheOldSupergraphStaysCurrent) {
  const std::string v1 =
      "context:\n  project: p1\n  supergraph: ../supergraph.local.yaml\n  subgraph: ../app/subgraph.yaml\n";
  struct Case {
    std::string oldFile, current;
  };
  // In the first case the old supergraph matches supergraph.local.yaml, so local becomes current.
  // The second case has none, so cloud, the last context created, stays current. Both contexts get
  // project p1, the old subgraph and both env files.
  for (const Case& c : std::vector<Case>{{v1, "local"},
                                         {"context:\n  project: p1\n  subgraph: ../app/subgraph.yaml\n", "cloud"}}) {
    // Each case starts from a fresh state, so the second case is not skipped as already upgraded.
    std::filesystem::remove_all(dir.At(".trelvo"));
    std::filesystem::remove(dir.At(".env"));
    std::filesystem::remove(dir.At(".env.cloud"));
    dir.Write("supergraph.local.yaml", kSupergraph);
    dir.Write("supergraph.cloud.yaml", kSupergraph);
    dir.Write(".env", "KEEP=me\n# untouched\n");
    dir.Write(".trelvo/context.yaml", c.oldFile);
    ASSERT_FALSE(Run({"supergraph.local.yaml", "supergraph.cloud.yaml"}));
    // Contexts appear in name order, cloud before local, even though the local config is passed
    // first.
    EXPECT_EQ(Context(), "kind: Context\nversion: v2\ndefinition:\n  current: " + c.current +
                             "\n  contexts:\n    cloud:\n      project: p1\n      supergraph: ../supergraph.cloud.yaml\n"
                             "      subgraph: ../app/subgraph.yaml\n      localEnvFile: ../.env\n"
                             "      cloudEnvFile: ../.env.cloud\n"
                             "    local:\n      project: p1\n      supergraph: ../supergraph.local.yaml\n"
                             "      subgraph: ../app/subgraph.yaml\n      localEnvFile: ../.env\n"
                             "      cloudEnvFile: ../.env.cloud\n")
        << c.oldFile;
    EXPECT_EQ(dir.Read(".env"), "KEEP=me\n# untouched\n");  // an existing env file keeps its bytes
    EXPECT_EQ(dir.Read(".env.cloud"), "");
  }
}

TEST_F(UpgradeContext, TwoConfigsWantingOneContextNameFail) {
  dir.Write("supergraph.yaml", kSupergraph);
  dir.Write("supergraph.yml", kSupergraph);
  // supergraph.yaml and supergraph.yml both map to the context name default, so the second
  // CreateContext fails.
  Err err = Run({"supergraph.yaml", "supergraph.yml"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Unable to create context: Context \"default\" already exists");
}

TEST_F(UpgradeContext, AnUpgradedContextIsLeftAlone) {
  // v3 is also skipped, because the check looks only for listed contexts, not at the version.
  for (const std::string version : {"v2", "v3"}) {
    const std::string file =
        "kind: Context\nversion: " + version + "\ndefinition:\n  current: x\n  contexts:\n    x: {}\n# mine\n";
    dir.Write(".trelvo/context.yaml", file);
    dir.Write("supergraph.yaml", kSupergraph);
    out.str("");
    ASSERT_FALSE(Run({"supergraph.yaml"}));
    EXPECT_EQ(Context(), file);
    EXPECT_TRUE(out.str().ends_with("\nSkipping... Context already upgraded.\n\n")) << out.str();
    // Skipping happens before any env file is created, so .env must not appear.
    EXPECT_FALSE(std::filesystem::exists(dir.At(".env")));
  }
}

}  // namespace
}  // namespace qox::codemod::context_v1_to_v2::upgrade_context_v2_test
