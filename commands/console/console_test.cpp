/*
 * Tests the console command in two ways. The first test swaps the run for a recorder and checks
 * which options the flags and the run fill. The fixture tests run the whole program in a sandbox
 * with a fake opener on the PATH that appends every address it receives to a file, so the opened
 * URLs can be compared in call order. The console host comes from the sandbox environment.
 */
#include "commands/console/console.h"

#include <gtest/gtest.h>

#include "pkg/settings/settings.h"
#include "tests/support/in_process.h"

namespace qox::commands::console::console_test {
namespace {

using namespace qox::testing;

// Each case parses args and compares the four flag fields; flags not given must keep their
// defaults.
TEST(ConsoleCmd, FlagsAndTheRunsParts) {
  struct Case {
    std::vector<std::string> args;
    ConsoleOptions want;
  };
  for (const Case& c : {
           Case{{"console"}, {}},
           Case{{"console", "-p", "p1", "--build-version", "b7"}, {.Project = "p1", .BuildVersion = "b7"}},
           Case{{"console", "--local", "--url", "http://localhost:8080"},
                {.Local = true, .URL = "http://localhost:8080"}},
       }) {
    ConsoleOptions got;
    CallResult r = CallWith(
        {"console"},
        [&](qox::context::ExecutionContext& ec) {
          // The recording runF takes the place of runConsole, so no browser opens and the options
          // are seen exactly as RunE built them.
          return NewCmdConsole(ec, [&](const ConsoleOptions& o) {
            got = o;
            return Err();
          });
        },
        c.args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(got.Project, c.want.Project);
    EXPECT_EQ(got.BuildVersion, c.want.BuildVersion);
    EXPECT_EQ(got.Local, c.want.Local);
    EXPECT_EQ(got.URL, c.want.URL);
    // No configuration was read: the built-in host.
    EXPECT_EQ(got.ConsoleHost, settings::kConsoleHost);
    // The run parts and the lookups are only checked as present, not by value.
    EXPECT_TRUE(got.Run.ErrOut && got.Run.Context && got.Lookups.GetProjectName);
  }
}

// A fake xdg-open that records the address it is given.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_CONSOLE_HOST"] = "https://console.example";
    // The fake opener prints each argument on its own line and appends, so every call adds one
    // line to the opened file.
    WriteProgram(bin.path(), "xdg-open", "printf '%s\\n' \"$@\" >> \"" + (bin.path() / "opened").string() + "\"\n");
    box.path_prefix.push_back(bin.path());
  }
  std::string Opened() const {
    // An empty string when nothing was opened, since the script creates the file only on its first
    // call.
    return fs::exists(bin.path() / "opened") ? ReadAll(bin.path() / "opened") : std::string();
  }
  // Writes a minimal project: the root file, an app subdirectory to run from, and a context file
  // whose default context gets projectLine, which must be indented to sit under default.
  void Project(const std::string& projectLine) {
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At(".trelvo"));
    fs::create_directories(box.At("app"));
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n"
                  "  contexts:\n    default:\n" +
                      projectLine);
  }
  Sandbox box;
  TempDir bin;
};

TEST_F(Console, LocalConsoleWithAnEscapedEngineURL) {
  // The whole engine URL, including its :, /, ?, & and =, is escaped into one query value.
  CallResult r = Call(box, {"console", "--local", "--url", "http://localhost:8080/graphql?x=1&y=2"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(Opened(), "https://console.example/local?url=http%3A%2F%2Flocalhost%3A8080%2Fgraphql%3Fx%3D1%26y%3D2\n");

  // Two more calls append to the file: --local alone gives no query, and --url alone also opens
  // the local page.
  CallResult local = Call(box, {"console", "--local"});
  ASSERT_FALSE(local.error) << local.err;
  CallResult url = Call(box, {"console", "--url", "http://localhost:8080"});
  ASSERT_FALSE(url.error) << url.err;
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
    CallResult r = Call(box, args);
    EXPECT_TRUE(r.error) << args[1];
    // Every mutually exclusive pair fails while flags are parsed, before any browser call, so
    // nothing is opened.
    EXPECT_NE(Messages(r.err).find("none of the others can be"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Opened(), "");
}

TEST_F(Console, ProjectPages) {
  ASSERT_FALSE(Call(box, {"console", "--project", "p1"}).error);
  ASSERT_FALSE(Call(box, {"console", "--project", "p1", "--build-version", "b7"}).error);
  Project("      project: ctx-project\n");
  // Run from app, so the project is found by searching upward and its name comes from the context.
  CallResult fromContext = Call(box, {"console"}, box.At("app"));
  ASSERT_FALSE(fromContext.error) << fromContext.err;
  EXPECT_EQ(Opened(),
            "https://console.example/project/p1\n"
            "https://console.example/project/p1/build/b7\n"
            "https://console.example/project/ctx-project\n");
}

TEST_F(Console, WithoutABrowserTheAddressIsPrinted) {
  // With the prefix cleared and PATH pointing at a missing directory there is no opener; the
  // command still succeeds and prints the URL on the error stream.
  box.path_prefix.clear();
  box.env["PATH"] = bin.path().string() + "/none";
  CallResult r = Call(box, {"console", "--project", "p1"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_NE(r.err.find("Error opening browser. Open the below URL in your browser:\n"
                       "https://console.example/project/p1\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Opened(), "");
}

TEST_F(Console, NoProjectNameSaysWhichFlagToUse) {
  // A context without a project key; because --build-version is set, the message leaves out the
  // --local hint.
  Project("      supergraph: ../supergraph.yaml\n");
  CallResult build = Call(box, {"console", "--build-version", "b1"});
  EXPECT_TRUE(build.error);
  EXPECT_EQ(Messages(build.err),
            "Project name not found in the context. Use \"--project\" flag to specify a Project name\n");
  EXPECT_EQ(Opened(), "");
}

}  // namespace
}  // namespace qox::commands::console::console_test
