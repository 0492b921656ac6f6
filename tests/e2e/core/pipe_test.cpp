// A closed output pipe (a pager quit, `| head -c1`) on the built binary: a
// way out like a hang-up. What the run was writing is taken back and it
// exits with status 1 saying nothing more; a run with nothing to take back
// ends as any program whose reader has gone does, by SIGPIPE, silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_connector_hub.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::testing::pipe_test {
namespace {

struct PipeRun {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // standard error, when it is not the closed pipe
};

// Runs qox with its standard output (and with bothClosed its standard error
// too) a pipe whose reader is gone before the run starts; standard error is
// otherwise kept in a file.
PipeRun RunWithClosedOutput(const Sandbox& box, const std::vector<std::string>& args, bool bothClosed,
                            size_t readFirst = 0) {
  int p[2];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  // `| head -c N`: the reader takes the first N bytes and goes.
  std::thread reader;
  if (readFirst == 0) {
    close(p[0]);
  } else {
    reader = std::thread([fd = p[0], readFirst] {
      char buf[256];
      size_t got = 0;
      while (got < readFirst) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, readFirst - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  const fs::path errFile = box.home() / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  if (bothClosed) {
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addchdir_np(&fa, box.work().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv = {QoxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : box.Environment()) env.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(p[1]);
  PipeRun r;
  EXPECT_EQ(rc, 0);
  if (rc != 0) {
    if (reader.joinable()) reader.join();
    return r;
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (reader.joinable()) reader.join();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (!bothClosed) r.err = ReadAll(errFile);
  return r;
}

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
