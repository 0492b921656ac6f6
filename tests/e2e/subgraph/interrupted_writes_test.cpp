// The commands that write a project, interrupted on a slow disk: each is
// run in a small project, slowed by the test build's hooks, and sent an
// interrupt, a terminate or a hang-up once it has changed one path, a few
// and more. Whatever the moment, the project ends all old (as it was) or all
// new (as a whole run leaves it), no temporary file is left, the project's
// lock is gone, and the same command then works.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pkg/printf/printf.h"
#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_connector_hub.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::testing::interrupted_writes_test {
namespace {

namespace fs = std::filesystem;

// The paths of a tree, without contents.
std::set<std::string> Paths(const std::map<std::string, std::string>& tree) {
  std::set<std::string> paths;
  for (const auto& [path, content] : tree) paths.insert(path);
  return paths;
}

// How many paths of now are new or changed against before, or gone.
size_t Changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& now) {
  size_t n = 0;
  for (const auto& [path, content] : now) {
    auto it = before.find(path);
    n += it == before.end() || it->second != content;
  }
  for (const auto& [path, content] : before) n += !now.contains(path);
  return n;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> slow;  // the hooks' variables
  std::vector<size_t> points;               // the signal goes once this many paths changed
  bool tokens = false;                      // a whole run writes new secrets or ids: compared by paths
};

class InterruptedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.OnData("GenerateMetadataArtifacts", ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", ""));
    cp.OnData("GetAllAvailableConnectors", FakeConnectorHub::ListAnswer({{"trelvo", "postgres", "1.4.2"}}));
    cp.Start();
    hub.AddPackage("trelvo", "postgres", "v1.4.2",
                   MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml",
                               .content = "packagingDefinition:\n  type: ManagedDockerBuild\n"},
                              {.name = ".trelvo-connector/Dockerfile", .content = "FROM x\n"},
                              {.name = "configuration.json", .content = "{}\n"},
                              {.name = "schema/a.json", .content = "{}\n"},
                              {.name = "schema/b.json", .content = "{}\n"}}));
    hub.Start();
  }

  // A sandbox holding the small project: subgraph "app", a second subgraph
  // "extra" not yet in the supergraph, a local env file.
  void Project(Sandbox& box) const {
    box.env.merge(cp.Env());
    box.env.merge(hub.Env());
    box.env["TRELVO_QOX_PAT"] = "sweep-token-1234";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_ENGINE_IMAGE"] = "registry.example.test/engine:1.2.3";
    WriteAppProject(box);
    box.WriteFile(".env", "EXISTING=1\n");
    box.WriteFile("extra/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: extra\n  generator:\n    rootPath: .\n");
  }

  FakeControlPlane cp;
  FakeConnectorHub hub{settings::kConnectorDefinitionBucket};
};

TEST_F(InterruptedWrites, AllOldOrAllNewAndTheSameCommandThenWorks) {
  const Case cases[] = {
      {"supergraph init", {"supergraph", "init", "proj"}, {{"TRELVO_QOX_TEST_SLOW_CREATE", "40"}}, {1, 4, 9},
       true},
      {"subgraph init",
       {"subgraph", "init", "foo", "--dir", "foo", "--target-supergraph", "supergraph.yaml"},
       {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
       {1, 2, 4}},
      {"subgraph add",
       {"subgraph", "add", "--subgraph", "extra/subgraph.yaml", "--target-supergraph", "supergraph.yaml"},
       {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
       {1}},
      {"context set", {"context", "set", "subgraph", "extra/subgraph.yaml"}, {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}}, {1}},
      {"connector-link add",
       {"connector-link", "add", "billing", "--subgraph", "app/subgraph.yaml", "--configure-host", "http://localhost:8085"},
       {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
       {1, 3}},
      {"connector init",
       {"connector", "init", "mydb", "--subgraph", "./app/subgraph.yaml", "--hub-connector", "trelvo/postgres"},
       {{"TRELVO_QOX_TEST_SLOW_CREATE", "30"}},
       {1, 4, 9},
       true},
  };
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  size_t turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What a whole run leaves.
    std::map<std::string, std::string> whole;
    {
      Sandbox box;
      Project(box);
      RunResult r = box.Run(c.args);
      ASSERT_EQ(r.status, 0) << r.err;
      whole = Tree(box.work());
    }
    // Each point gets its own signal, the signals turning from case to case;
    // a command of one point gets all three.
    std::vector<std::pair<size_t, int>> runs;
    for (size_t i = 0; i < c.points.size(); ++i) {
      if (c.points.size() == 1) {
        for (int sig : signals) runs.emplace_back(c.points[i], sig);
      } else {
        runs.emplace_back(c.points[i], signals[(i + turn) % 3]);
      }
    }
    ++turn;
    for (const auto& [point, sig] : runs) {
      {
        SCOPED_TRACE(Sprintf("%s after %d paths", strsignal(sig), point));
        Sandbox box;
        Project(box);
        const auto before = Tree(box.work());
        box.env.insert(c.slow.begin(), c.slow.end());
        bool sent = false;
        RunResult r = box.RunWhile(c.args, [&](pid_t qox) {
          if (!PollFor([&] { return Changed(before, Tree(box.work())) >= point; })) return;
          kill(qox, sig);
          sent = true;
        });
        ASSERT_TRUE(sent) << r.err;
        const auto after = Tree(box.work());
        const bool old = after == before;
        const bool whole_ = c.tokens ? Paths(after) == Paths(whole) : after == whole;
        EXPECT_TRUE(old || whole_) << r.err;
        EXPECT_EQ(r.status, old ? 1 : r.status) << r.err;
        if (old) {
          for (const auto& [name, value] : c.slow) box.env.erase(name);
          RunResult again = box.Run(c.args);
          EXPECT_EQ(again.status, 0) << again.err;
        }
      }
    }
  }
}

// A command that writes nothing before it fails says nothing was reverted:
// a directory that cannot be made (its parent is a link that leads nowhere,
// or a file).
TEST_F(InterruptedWrites, NothingWrittenNothingReverted) {
  Sandbox box;
  Project(box);
  box.WriteFile("blocker", "x");
  fs::create_symlink("nowhere", box.At("dangling"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"supergraph", "init", "dangling/proj"},
           {"subgraph", "init", "foo", "--dir", "dangling/foo"},
           {"subgraph", "init", "foo", "--dir", "blocker/foo"}}) {
    SCOPED_TRACE(args.back());
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("Reverted"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(box.At("nowhere")));
    EXPECT_FALSE(fs::exists(box.At(".qox.lock")));
  }
}

}  // namespace
}  // namespace qox::testing::interrupted_writes_test
