// `qox console` with a fake xdg-open that records the address it is given.
#include <gtest/gtest.h>

#include "tests/support/fake_collector.h"
#include "tests/support/harness.h"

namespace qox::testing {
namespace {

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_CONSOLE_HOST"] = "https://console.example";
    WriteProgram(bin.path(), "xdg-open", "printf '%s\\n' \"$@\" >> \"" + (bin.path() / "opened").string() + "\"\n");
    box.path_prefix.push_back(bin.path());
  }
  std::string Opened() const {
    return fs::exists(bin.path() / "opened") ? ReadAll(bin.path() / "opened") : std::string();
  }
  void Project(const std::string& projectLine) {
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At(".trelvo"));
    fs::create_directories(box.At("app"));
    box.WriteFile(".trelvo/context.yaml", "kind: Context\nversion: v3\ndefinition:\n  current: default\n"
                                          "  contexts:\n    default:\n" + projectLine);
  }
  Sandbox box;
  TempDir bin;
};

TEST_F(Console, LocalConsoleWithAnEscapedEngineURL) {
  RunResult r = box.Run({"console", "--local", "--url", "http://localhost:8080/graphql?x=1&y=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Opened(), "https://console.example/local?url=http%3A%2F%2Flocalhost%3A8080%2Fgraphql%3Fx%3D1%26y%3D2\n");

  RunResult local = box.Run({"console", "--local"});
  ASSERT_EQ(local.status, 0) << local.err;
  RunResult url = box.Run({"console", "--url", "http://localhost:8080"});
  ASSERT_EQ(url.status, 0) << url.err;
  EXPECT_EQ(Opened(),
            "https://console.example/local?url=http%3A%2F%2Flocalhost%3A8080%2Fgraphql%3Fx%3D1%26y%3D2\n"
            "https://console.example/local\n"
            "https://console.example/local?url=http%3A%2F%2Flocalhost%3A8080\n");
}

TEST_F(Console, ExclusiveFlags) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"console", "--project", "p", "--local"},
           {"console", "--build-version", "b", "--local"},
           {"console", "-p", "p", "--url", "u"},
           {"console", "--build-version", "b", "--url", "u"},
       }) {
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_NE(Messages(r.err).find("none of the others can be"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Opened(), "");
}

TEST_F(Console, ProjectPages) {
  ASSERT_EQ(box.Run({"console", "--project", "p1"}).status, 0);
  ASSERT_EQ(box.Run({"console", "--project", "p1", "--build-version", "b7"}).status, 0);
  Project("      project: ctx-project\n");
  RunResult fromContext = box.RunIn(box.At("app"), {"console"});
  ASSERT_EQ(fromContext.status, 0) << fromContext.err;
  EXPECT_EQ(Opened(),
            "https://console.example/project/p1\n"
            "https://console.example/project/p1/build/b7\n"
            "https://console.example/project/ctx-project\n");
}

TEST_F(Console, NoProjectNameSaysWhichFlagToUse) {
  RunResult r = box.Run({"console"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Messages(r.err),
            "Project name not found in the context. Use \"--project\" flag to specify a Project name OR \"--local\" "
            "flag to open the local dev console\n");
  Project("      supergraph: ../supergraph.yaml\n");
  RunResult build = box.Run({"console", "--build-version", "b1"});
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(Messages(build.err),
            "Project name not found in the context. Use \"--project\" flag to specify a Project name\n");
  EXPECT_EQ(Opened(), "");
}

}  // namespace
}  // namespace qox::testing
