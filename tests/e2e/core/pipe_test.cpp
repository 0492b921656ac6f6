// A closed output pipe (a pager quit, `| head -c1`) on the built binary: a
// way out like a hang-up. What the run was writing is taken back and it
// exits with status 1 saying nothing more; a run with nothing to take back
// ends as any program whose reader has gone does, by SIGPIPE, silently.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/build_project.h"
#include "tests/support/closed_output.h"
#include "tests/support/fake_connector_hub.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::testing::pipe_test {
namespace {

// A command that only reads ends at once and silently, by SIGPIPE, as a
// filter does: a shell says nothing about it.
TEST(ClosedPipe, AReadOnlyCommandEndsAsAFilterDoes) {
  Sandbox box;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  PipeRun r = RunWithClosedOutput(box, {"version"}, false);
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
  EXPECT_EQ(r.err, "");
}

// `supergraph init proj 2>&1 | head -c1`: the run's first line finds the
// pipe closed while the project is being written. The project is taken
// back whole, the run ends with status 1, and the same command then works.
TEST(ClosedPipe, AWritingCommandIsTakenBack) {
  Sandbox box;
  FakeControlPlane cp;
  cp.OnData("GenerateMetadataArtifacts", ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", ""));
  cp.Start();
  box.env.merge(cp.Env());
  box.env["TRELVO_QOX_PAT"] = "init-token-1234";
  box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  PipeRun r = RunWithClosedOutput(box, {"supergraph", "init", "proj"}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(box.At("proj"))) << ::testing::PrintToString(Tree(box.At("proj")));
  RunResult again = box.Run({"supergraph", "init", "proj"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::exists(box.At("proj/.trelvo/context.yaml")));
}

// `connector init mydb 2>&1 | head -c1`, the package unpacked on a slow
// disk: the package's files and the env file's new token are taken back,
// the user's ".env" first, and the same command then works.
TEST(ClosedPipe, AConnectorInitIsTakenBackWithItsToken) {
  Sandbox box;
  FakeControlPlane cp;
  cp.OnData("GetAllAvailableConnectors", FakeConnectorHub::ListAnswer({{"trelvo", "postgres", "1.4.2"}}));
  cp.Start();
  FakeConnectorHub hub{settings::kConnectorDefinitionBucket};
  hub.AddPackage("trelvo", "postgres", "v1.4.2",
                 MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml",
                             .content = "packagingDefinition:\n  type: ManagedDockerBuild\n"},
                            {.name = ".trelvo-connector/Dockerfile", .content = "FROM x\n"},
                            {.name = "configuration.json", .content = "{}\n"}}));
  hub.Start();
  box.env.merge(cp.Env());
  box.env.merge(hub.Env());
  box.env["TRELVO_QOX_PAT"] = "init-token-1234";
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  WriteAppProject(box);
  box.WriteFile(".env", "EXISTING=1\n");
  const auto before = Tree(box.work());
  const std::vector<std::string> args = {"connector", "init", "mydb", "--subgraph", "./app/subgraph.yaml",
                                         "--hub-connector", "trelvo/postgres"};
  box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "30";
  PipeRun r = RunWithClosedOutput(box, args, true, 1);
  // Whenever the pipe is found closed, the project is all old (taken back:
  // status 1; nothing begun yet: SIGPIPE) or all new (the run was over).
  const bool old = Tree(box.work()) == before;
  if (old) {
    EXPECT_TRUE(r.status == 1 || r.status == 128 + SIGPIPE) << r.status;
    box.env.erase("TRELVO_QOX_TEST_SLOW_CREATE");
    RunResult again = box.Run(args);
    EXPECT_EQ(again.status, 0) << again.err;
  }
  EXPECT_TRUE(fs::exists(box.At("app/connector/mydb/configuration.json")) || old);
  EXPECT_EQ(ReadAll(box.At(".env")).find("EXISTING=1\n"), 0u);
}

}  // namespace
}  // namespace qox::testing::pipe_test
