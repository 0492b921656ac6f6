// `qox run <script>` as a process: a failing script ends with status 1 (the
// rest is tested in-process with the command).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/fake_collector.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"
#include "tests/support/secret_forms.h"

namespace qox::testing::run_test {
namespace {

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
  }
  void Context(const std::string& version, const std::string& bash) {
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml", "kind: Context\nversion: " + version +
                                              "\ndefinition:\n  current: default\n  contexts:\n    default: {}\n"
                                              "  scripts:\n    paint:\n      bash: " + bash +
                                              "\n      powershell: Write-Host x\n");
  }
  Sandbox box;
};

TEST_F(Run, FailingScriptKeepsColoursOnTheTerminalButNotInTheEvent) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  Context("v3", R"('printf "\033[1;31mbroken\033[0m\n"; echo oops >&2; exit 3')");
  RunResult r = box.Run({"run", "paint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1b[1;31mbroken\x1b[0m\noops\n");
  EXPECT_EQ(Messages(r.err), "Failed to run script: exit status 3\n");
  nlohmann::json p = collector.OnlyPayload();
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
  nlohmann::json p = collector.OnlyPayload();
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

// What a failing script prints comes out redacted alike, and once, in the
// log (the script's own lines, in the command line shown at debug level) and
// in the usage event's "error-context".
TEST_F(Run, AFailingScriptsOutputIsRedactedOnceAndAlikeInTheLogAndTheEvent) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  struct Case {
    std::string text, shown, secret;
  };
  const std::vector<Case> cases = {
      {"Authorization: Bearer abc123XYZ", "Authorization: Bearer [REDACTED]", "abc123XYZ"},
      {"X-Api-Key: k3y-value", "X-Api-Key: [REDACTED]", "k3y-value"},
      {"callback?auth=none&user=alice&page=2", "callback?auth=none&user=alice&page=2", ""},
      {"postgres://app:Pw0rd1@db:5432/app", "postgres://app:[REDACTED]@db:5432/app", "Pw0rd1"},
      {"DB_PASSWORD=s3cret-v", "DB_PASSWORD=[REDACTED]", "s3cret-v"},
      {R"({"client_secret":"cs-123"})", R"({"client_secret":"[REDACTED]"})", "cs-123"},
      // A quoted secret member wherever it stands on the line.
      {R"(app-1  |   "password": "SeKrIt9",)", R"(app-1  |   "password": "[REDACTED]",)", "SeKrIt9"},
      {R"(2026-12-17T02:25:38Z DEBUG body: {"token": "tk-778899"})",
       R"(2026-12-17T02:25:38Z DEBUG body: {"token": "[REDACTED]"})", "tk-778899"},
      // A secret option's value, while a switch leaves the next word readable.
      {"pg_dump --password Opt-pw-42 mydb", "pg_dump --password [REDACTED] mydb", "Opt-pw-42"},
      {"pg_dump --no-password mydb", "pg_dump --no-password mydb", ""},
      // A pair under a secret's name after another tool's prefix or pair.
      {"app-1  | password: Cmp0se-pw", "app-1  | password: [REDACTED]", "Cmp0se-pw"},
      {"user: bob, token: Tk-5566", "user: bob, token: [REDACTED]", "Tk-5566"},
      // Signed addresses and a .pgpass line with a trailing blank.
      {"https://acct.blob.core.windows.net/c?sv=1&sig=Sas-sig-9&se=2",
       "https://acct.blob.core.windows.net/c?sv=1&sig=[REDACTED]&se=2", "Sas-sig-9"},
      {"db:5432:app:kavrel:Pgp-pw9 ", "db:5432:app:kavrel:[REDACTED] ", "Pgp-pw9"},
  };
  // The script prints each text on a line of its own, as it stands.
  std::string script = "|-\n        cat <<'EOF'\n";
  std::string shown;
  for (const Case& c : cases) {
    script += "        " + c.text + "\n";
    shown += c.shown + "\n";
  }
  script += "        EOF\n        exit 3";
  Context("v3", script);
  RunResult r = box.Run({"run", "paint", "--log-level", "debug"});
  ASSERT_EQ(r.status, 1) << r.err;

  nlohmann::json p = collector.OnlyPayload();
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p.value("error-context", ""), shown);
  std::string command;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("message", "") == "Executing the command") command = j.value("Command", "");
  }
  EXPECT_EQ(command, "/bin/sh -c cat <<'EOF'\n" + shown + "EOF\nexit 3") << r.err;

  const std::string event = collector.Events().at(0).dump();
  for (const std::string& sent : {r.err, event}) {
    for (const Case& c : cases) {
      if (!c.secret.empty()) {
        EXPECT_FALSE(Has(sent, c.secret)) << c.secret << " in\n" << sent;
      }
    }
    for (const char* doubled : {"[[REDACTED", "[REDACTED]]"}) EXPECT_FALSE(Has(sent, doubled)) << sent;
  }
}

// The values qox registers (the token of its environment, the stored one,
// PGPASSWORD), printed by a failing script in every form a program writes
// them, and a command line's password however it is printed: hidden alike
// in the usage event and the log, each escaped value whole.
TEST_F(Run, RegisteredValuesInAnyFormAndCommandLinePasswordsAreHidden) {
  FakeControlPlane cp;
  cp.Start();
  box.env.merge(cp.Env());
  ForEachTokenInUse(box, [&](const std::string& token) {
    FakeCollector collector;
    for (const auto& [k, v] : collector.Env()) box.env[k] = v;
    const SecretLines secret = RegisteredSecretLines(token);
    std::string script = "|-\n        cat <<'EOF'\n";
    for (const std::string& line : secret.lines) script += "        " + line + "\n";
    script += "        EOF\n        exit 3";
    Context("v3", script);
    RunResult r = box.Run({"run", "paint", "--log-level", "debug"});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(collector.OnlyPayload().value("error-context", ""), secret.shown);
    const std::string sent = DecodedTexts(r.err, collector.Events().at(0));
    EXPECT_TRUE(Has(sent, "/bin/sh -c cat <<'EOF'\nsaw [REDACTED] here\n")) << sent;
    for (const std::string& hidden : secret.secrets) EXPECT_FALSE(Has(sent, hidden)) << hidden << " in\n" << sent;
  });
}

TEST_F(Run, NothingDrawsOverWhatTheScriptWritesToTheTerminal) {
  // The script asks and waits a while before it goes on.
  Context("v3", R"('printf "Proceed? [y/N] "; sleep 0.3; echo yes; sleep 0.3; echo done')");
  PtyResult r = RunInPty(box, {"run", "paint"}, {});
  ASSERT_EQ(r.status, 0) << r.output;
  // The question is the last thing on its line until the script goes on.
  EXPECT_NE(r.output.find("Proceed? [y/N] yes\r\ndone\r\n"), std::string::npos) << r.output;
  std::vector<std::string> screen = ScreenLines(r.output);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Proceed? [y/N] yes"), screen.end()) << r.output;
  EXPECT_NE(std::find(screen.begin(), screen.end(), "done"), screen.end()) << r.output;
}

TEST_F(Run, SignalToQoxAloneEndsWhatTheScriptStarted) {
  // A supervisor signals qox only; the script's background child must not
  // outlive the run, even one that ignores TERM.
  struct Case {
    int sig;
    std::string background;
  };
  const fs::path pidFile = box.home() / "grandchild.pid";
  for (const Case& c : {Case{SIGTERM, "sleep 300 &"}, Case{SIGINT, "sleep 300 &"}, Case{SIGHUP, "sleep 300 &"},
                        Case{SIGTERM, "(trap '' TERM; sleep 300) &"}}) {
    fs::remove(pidFile);
    // The path reaches the script as a variable: it may hold spaces.
    box.env["PID_FILE"] = pidFile.string();
    Context("v3", "\"" + c.background + R"( echo $! > \"$PID_FILE\"; wait")");
    RunResult r = box.RunWhile({"run", "paint"}, [&](pid_t qox) {
      for (int i = 0; i < 1000 && ReadAll(pidFile).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(qox, c.sig);
    });
    EXPECT_EQ(r.status, 1) << c.sig << " " << c.background << "\n" << r.err;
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

// On a terminal the script shares qox's process group, so that ^C reaches
// it; a terminate or hang-up sent to qox alone still ends all of it: the
// script's shell, the program it waits for and what it left in the
// background, which would otherwise write a marker into the project later.
TEST_F(Run, SignalToQoxAloneOnATerminalEndsTheWholeScript) {
  const fs::path pids = box.home() / "pids", marker = box.At("marker");
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(pids);
    // The script ignores the hang-up that the end of the test's terminal
    // sends to its foreground (qox leads the session here; on a user's
    // terminal the shell does, and stays).
    // The paths reach the script as variables: they may hold spaces.
    box.env["PIDS"] = pids.string();
    box.env["MARKER"] = marker.string();
    Context("v3", R"("trap '' HUP; echo $$ >> \"$PIDS\"; sh -c 'echo $$ >> \"$PIDS\"; sleep 3; echo late > \"$MARKER\"' &)"
                  R"( sh -c 'echo $$ >> \"$PIDS\"; exec sleep 300'; echo after >> \"$MARKER\"")");
    std::vector<pid_t> started;
    PtyResult r = RunInPtyWhile(box, {"run", "paint"}, [&](const PtyControl& pty) {
      for (int i = 0; i < 3000; ++i) {
        std::string text = ReadAll(pids);
        if (std::count(text.begin(), text.end(), '\n') == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pty.pid, sig);
    });
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Process interrupted. Terminating gracefully..."), std::string::npos) << r.output;
    std::istringstream in(ReadAll(pids));
    for (std::string line; std::getline(in, line);) started.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
    ASSERT_EQ(started.size(), 3u) << r.output;
    for (pid_t pid : started) {
      bool gone = false;
      for (int i = 0; i < 1000 && !gone; ++i) {
        std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(gone) << pid;
      if (!gone) kill(pid, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(marker)) << ReadAll(marker);
  }
}

}  // namespace
}  // namespace qox::testing::run_test
