/*
 * Tests the `run` command end to end through in-process calls in a sandbox project. The first test
 * injects runF to capture the options the command builds. The fixture tests write a project file
 * and a context config, put stub programs first on PATH, and check what the scripts saw and
 * printed. The refusal test covers argument counts, unknown scripts, v2 configs and a directory
 * outside any project. The last test checks the ownership rule: a project file or root directory
 * owned by another user is refused when it is found above the working directory, but used when the
 * command runs in that directory itself.
 */
#include "commands/run/run.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "pkg/log/log.h"
#include "pkg/projectdir/context.h"
#include "tests/support/in_process.h"

namespace qox::commands::run::run_test {
namespace {

using namespace qox::testing;

TEST(RunCmd, TheScriptNameAndTheProjectLookup) {
  RunOptions got;
  std::string wd;
  CallResult r = CallWith({"run"},
                          [&](qox::context::ExecutionContext& ec) {
                            return NewCmdRun(ec, [&](const RunOptions& o) {
                              got = o;
                              // Getwd is called inside runF, while the execution context its
                              // lambda captures is still alive.
                              wd = o.Getwd().value_or("");
                              return Err();
                            });
                          },
                          {"run", "docker-start"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(got.Script, "docker-start");
  EXPECT_EQ(got.Run.Op, "command: qox run.RunE");
  EXPECT_TRUE(got.Run.Out && got.Run.Logger && got.Run.Context && got.Run.Event && got.Lookups.GetProjectDir);
  // The working directory is the process's (this test's).
  EXPECT_EQ(wd, fs::current_path().string());
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // The project marker sits at the sandbox root; app/deep gives a working directory two levels
    // below it.
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At("app/deep"));
    // Made canonical so the path compares equal to the one the command resolves, whatever links
    // the temporary directory goes through.
    root = fs::canonical(box.work());
  }
  // Writes a context config of the given version with one script, paint, whose bash line is the
  // given text.
  void Context(const std::string& version, const std::string& bash) {
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml", "kind: Context\nversion: " + version +
                                              "\ndefinition:\n  current: default\n  contexts:\n    default: {}\n"
                                              "  scripts:\n    paint:\n      bash: " +
                                              bash + "\n      powershell: Write-Host x\n");
  }
  Sandbox box;
  TempDir bin;
  fs::path root;
};

TEST_F(Run, DockerStartOfAFreshContextRunsInTheProjectRoot) {
  // Uses the default context written by the init step, whose docker-start script is run below.
  ASSERT_FALSE(projectdir::InitProjectContext(root.string(), "default", {}, log::Logger()));
  // The script asks qox for the token and hands the rest to docker.
  const std::string log = (bin.path() / "docker.log").string();
  // The stub docker logs its working directory, the PAT it received and its arguments. The
  // expected line then shows the script ran in the project root even though it was called from
  // app/deep.
  WriteProgram(bin.path(), "docker", "echo \"$PWD|$TRELVO_QOX_PAT|$*\" >> " + ShellWord(log) + "\necho started\n");
  // The second stub answers the script's token request with pat-123.
  WriteProgram(bin.path(), "qox", "echo pat-123\n");
  box.path_prefix.push_back(bin.path());

  CallResult r = Call(box, {"run", "docker-start"}, box.At("app/deep"));
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(ReadAll(log),
            root.string() + "|pat-123|compose -f compose.yaml --env-file .env up --build --pull always -d\n");
}

TEST_F(Run, Refusals) {
  // Zero arguments and two arguments both fail the exact-one-argument check with the same usage
  // message.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"run"}, {"run", "a", "b"}}) {
    CallResult r = Call(box, args);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(Messages(r.err), "Expected 1 argument \"script-name\"; usage \"qox run <script-name>\"\n") << r.err;
  }

  Context("v3", "echo hi");
  CallResult missing = Call(box, {"run", "nope"});
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(Messages(missing.err), "Script \"nope\" not found in context config file \".trelvo/context.yaml\"\n");

  // Set before the call so the link in the message can be compared exactly.
  box.env["TRELVO_QOX_CONTEXT_UPGRADE_GUIDE_URL"] = "https://docs.example/context";
  Context("v2", "echo hi");
  CallResult old = Call(box, {"run", "paint"});
  EXPECT_TRUE(old.error);
  // No output at all, because the v2 check comes before any script runs.
  EXPECT_EQ(old.out, "");
  EXPECT_EQ(Messages(old.err),
            "context config v2 is not supported with qox run commands. Upgrade context config using `qox codemod "
            "upgrade-context-v2-to-v3 --dir .` Read more about it here: https://docs.example/context\n");

  TempDir outside;
  // A temporary directory outside the sandbox has no trelvo.yaml in it or in its parents.
  CallResult none = Call(box, {"run", "paint"}, outside.path());
  EXPECT_TRUE(none.error);
  EXPECT_EQ(Messages(none.err), "trelvo.yaml not found in current directory and all its parents\n");
}

// A project file planted by another user in a parent directory (a shared,
// world-writable one such as the system's temporary directory) is not used:
// its scripts never run. The same project as the working directory is used.
TEST_F(Run, AProjectInAParentDirectoryOwnedByAnotherUserIsRefused) {
  // A uid taken to belong to someone other than the user running the test.
  constexpr uid_t kOther = 12345;
  const std::string marker = (bin.path() / "ran").string();
  Context("v3", "touch " + ShellWord(marker));
  const fs::path file = box.At("trelvo.yaml");
  // Changing a file's owner needs privilege, so unprivileged runs skip this test.
  if (::chown(file.c_str(), kOther, kOther) != 0) GTEST_SKIP() << "planting another user's file needs root";
  std::string owner = "uid " + std::to_string(kOther);
  // The message names the user when the uid has a passwd entry, and otherwise only the uid.
  if (const passwd* pw = ::getpwuid(kOther)) owner = std::string(pw->pw_name) + " (" + owner + ")";
  auto refused = [&](const fs::path& path) {
    return "error looking for trelvo.yaml: " + path.string() + " found in a parent directory is owned by " + owner +
           ", not by the current user; run qox in " + root.string() + " to use that project\n";
  };

  CallResult below = Call(box, {"run", "paint"}, box.At("app/deep"));
  EXPECT_TRUE(below.error);
  EXPECT_EQ(Messages(below.err), refused(file)) << below.err;
  // The marker file is created only if the paint script ran.
  EXPECT_FALSE(fs::exists(marker));

  // The project file is ours, the directory is not.
  ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chown(root.c_str(), kOther, kOther), 0);
  CallResult dir = Call(box, {"run", "paint"}, box.At("app/deep"));
  EXPECT_TRUE(dir.error);
  // Here the refused path is the root directory itself, not the project file.
  EXPECT_EQ(Messages(dir.err), refused(root)) << dir.err;
  EXPECT_FALSE(fs::exists(marker));

  // Run in the project's own directory, the same project is used.
  ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
  CallResult here = Call(box, {"run", "paint"});
  EXPECT_FALSE(here.error) << here.err;
  // The marker now exists, so the script ran despite the file's other owner.
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace qox::commands::run::run_test
