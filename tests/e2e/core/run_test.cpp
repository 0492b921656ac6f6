// `qox run <script>`: a context script run in the project root.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "pkg/log/log.h"
#include "pkg/projectdir/context.h"
#include "tests/e2e/core/core_support.h"

namespace qox::testing {
namespace {

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At("app/deep"));
    root = fs::canonical(box.work());
  }
  void Context(const std::string& version, const std::string& bash) {
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml", "kind: Context\nversion: " + version +
                                              "\ndefinition:\n  current: default\n  contexts:\n    default: {}\n"
                                              "  scripts:\n    paint:\n      bash: " + bash +
                                              "\n      powershell: Write-Host x\n");
  }
  Sandbox box;
  TempDir bin;
  fs::path root;
};

TEST_F(Run, DockerStartOfAFreshContextRunsInTheProjectRoot) {
  ASSERT_FALSE(projectdir::InitProjectContext(root.string(), "default", {}, log::Logger()));
  // The script asks qox for the token and hands the rest to docker.
  const std::string log = (bin.path() / "docker.log").string();
  WriteProgram(bin.path(), "docker", "echo \"$PWD|$TRELVO_QOX_PAT|$*\" >> " + log + "\necho started\n");
  WriteProgram(bin.path(), "qox", "echo pat-123\n");
  box.path_prefix.push_back(bin.path());

  RunResult r = box.RunIn(box.At("app/deep"), {"run", "docker-start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(ReadAll(log), root.string() + "|pat-123|compose -f compose.yaml --env-file .env up --build --pull always -d\n");
}

TEST_F(Run, FailingScriptKeepsColoursOnTheTerminalButNotInTheEvent) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  Context("v3", R"('printf "\033[1;31mbroken\033[0m\n"; echo oops >&2; exit 3')");
  RunResult r = box.Run({"run", "paint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1b[1;31mbroken\x1b[0m\noops\n");
  EXPECT_EQ(Messages(r.err), "Failed to run script: exit status 3\n");
  nlohmann::json p = OnlyPayload(collector);
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["error-context"], "broken\noops\n");
}

TEST_F(Run, TheTokenNeverReachesTheUsageEvent) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  const std::string token = "qox-pat<zq&2>";
  box.env["TRELVO_QOX_PAT"] = token;
  Context("v3", R"('echo "using $TRELVO_QOX_PAT"; exit 3')");
  RunResult r = box.Run({"run", "paint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "using " + token + "\n");  // the user's own terminal shows it
  nlohmann::json p = OnlyPayload(collector);
  EXPECT_EQ(p["error-context"], "using [REDACTED]\n");

  // A token in the error text itself.
  FakeCollector second;
  for (const auto& [k, v] : second.Env()) box.env[k] = v;
  RunResult named = box.Run({"run", token});
  EXPECT_EQ(named.status, 1);
  auto events = second.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0]["error"].get<std::string>().find("[REDACTED]"), std::string::npos) << events[0];
  for (const auto& e : {collector.Events(), events}) {
    EXPECT_EQ(e[0].dump().find("zq"), std::string::npos) << e[0];
  }
}

TEST_F(Run, SignalToQoxAloneEndsWhatTheScriptStarted) {
  // A supervisor signals qox only; the script's background child must not
  // outlive the run, even one that ignores TERM.
  struct Case {
    int sig;
    std::string background;
  };
  const fs::path pidFile = box.home() / "grandchild.pid";
  for (const Case& c : {Case{SIGTERM, "sleep 300 &"}, Case{SIGINT, "sleep 300 &"},
                        Case{SIGTERM, "(trap '' TERM; sleep 300) &"}}) {
    fs::remove(pidFile);
    Context("v3", "\"" + c.background + " echo $! > " + pidFile.string() + "; wait\"");
    RunResult r = box.RunWhile({"run", "paint"}, [&](pid_t qox) {
      for (int i = 0; i < 1000 && ReadAll(pidFile).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(qox, c.sig);
    });
    EXPECT_EQ(r.status, 1) << c.background << "\n" << r.err;
    EXPECT_NE(r.err.find("Process interrupted. Terminating gracefully..."), std::string::npos) << r.err;
    pid_t grandchild = static_cast<pid_t>(std::atoi(ReadAll(pidFile).c_str()));
    ASSERT_GT(grandchild, 0) << c.background;
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
      std::string stat = ReadAll("/proc/" + std::to_string(grandchild) + "/stat");
      gone = stat.empty() || stat.find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << c.background;
    if (!gone) kill(grandchild, SIGKILL);
  }
}

TEST_F(Run, Refusals) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"run"}, {"run", "a", "b"}}) {
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Messages(r.err), "Expected 1 argument \"script-name\"; usage \"qox run <script-name>\"\n") << r.err;
  }

  Context("v3", "echo hi");
  RunResult missing = box.Run({"run", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Messages(missing.err), "Script \"nope\" not found in context config file \".trelvo/context.yaml\"\n");

  box.env["TRELVO_QOX_CONTEXT_UPGRADE_GUIDE_URL"] = "https://docs.example/context";
  Context("v2", "echo hi");
  RunResult old = box.Run({"run", "paint"});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.out, "");
  EXPECT_EQ(Messages(old.err),
            "context config v2 is not supported with qox run commands. Upgrade context config using `qox codemod "
            "upgrade-context-v2-to-v3 --dir .` Read more about it here: https://docs.example/context\n");

  TempDir outside;
  RunResult none = box.RunIn(outside.path(), {"run", "paint"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(Messages(none.err), "trelvo.yaml not found in current directory and all its parents\n");
}

}  // namespace
}  // namespace qox::testing
