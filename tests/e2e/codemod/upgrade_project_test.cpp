// The project upgrade and the metadata codemods as a process: the endings
// that need no questions answered, and the refusals before the tool runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing {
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

}  // namespace
}  // namespace qox::testing
