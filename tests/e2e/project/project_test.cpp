// The `project` commands as processes: exit statuses, times shown in the
// machine's time zone, the usage event, the deletion questions answered on a
// terminal, and an interrupted create.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "tests/support/fake_collector.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"
#include "tests/support/secret_forms.h"

namespace qox::testing::project_test {
namespace {

class ProjectProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_CONSOLE_HOST"] = "https://console.example.test";
    cp.Start();
    box.env.merge(cp.Env());
    RunResult login = box.Run({"auth", "login", "--pat", "tok-1"});
    ASSERT_EQ(login.status, 0) << login.err;
  }
  size_t Count(const std::string& op) const { return cp.Requests(op).size(); }

  Sandbox box;
  FakeControlPlane cp;
};

TEST_F(ProjectProcess, TimesInTheLocalZone) {
  box.env["TZ"] = "IST-5:30";
  cp.OnData("ListProjects",
            R"({"qox_projects":[{"id":"3f1e9c2a-7b4d-4e8f-9a6c-1d2e3f4a5b6c","name":"p",)"
            R"("created_at":"2024-03-01T10:00:00.123456+00:00",)"
            R"("private_qox":{"id":"9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a","name":"dp","qox_kind":"public"}}]})");
  RunResult table = box.Run({"project", "get"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(Has(table.out, "| Fri, 01 Mar 2024 15:30:00 IST | p    |")) << table.out;

  RunResult json = box.Run({"project", "get", "--out", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "\"created_at\": \"2024-03-01T15:30:00.123456+05:30\"\n")) << json.out;
  EXPECT_FALSE(Has(json.out, "qox_id")) << json.out;

  cp.OnData("DescribeSubgraph",
            R"({"qox_subgraph":[{"created_at":"2024-03-01T10:00:00.123456+00:00","description":"d","name":"app"}]})");
  RunResult sub = box.Run({"project", "subgraph", "get", "app", "-p", "p", "--out", "json"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "{\n \"created_at\": \"2024-03-01T15:30:00.123456+05:30\",\n \"description\": \"d\",\n"
                     " \"name\": \"app\"\n}\n");
  RunResult subTable = box.Run({"project", "subgraph", "get", "app", "-p", "p"});
  EXPECT_TRUE(Has(subTable.out, "| Created At  | Fri, 01 Mar 2024 15:30:00 IST |")) << subTable.out;
}

TEST_F(ProjectProcess, CreateExitStatusesAndUsageEvent) {
  FakeCollector collector;
  Sandbox loggedOut;
  loggedOut.env = box.env;
  struct Case {
    const Sandbox* box;
    std::vector<std::string> args;
    int status;
  };
  const size_t before = cp.Requests().size();
  for (const Case& c : {
           Case{&box, {"project", "create", "a", "b"}, 1},
           Case{&box, {"project", "create", "--data-plane-id", "nope"}, 1},
           Case{&box, {"project", "create", "--data-plane-id", "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a", "--plan", "x"}, 1},
           Case{&loggedOut, {"project", "create"}, 1},
           Case{&box, {"project", "get", "a", "b"}, 1},
           Case{&box, {"project", "subgraph", "get", "a", "b", "-p", "p"}, 1},
       }) {
    RunResult r = c.box->Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(cp.Requests().size(), before);

  box.env.merge(collector.Env());
  RunResult ok = box.Run({"project", "create"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto payload = collector.OnlyPayload();
  ASSERT_TRUE(payload.is_object()) << payload.dump();
  EXPECT_EQ(payload.value("project_name", ""), "pet-lion-2649") << payload.dump();
}

// A control plane's error that repeats a callback address and a connection
// string: their secrets are hidden in the log and in the usage event, where
// the error goes as JSON text ("&" written "\u0026").
TEST_F(ProjectProcess, SecretsInAControlPlaneErrorStayOutOfTheUsageEvent) {
  FakeCollector collector;
  box.env.merge(collector.Env());
  const std::string message =
      "callback https://auth.kavrel.dev/cb?code=1&access_token=zyv-at-73911&state=s1 refused; "
      "jdbc:postgresql://db.kavrel.dev/app?user=u&password=zyv-pw-73912 unreachable";
  cp.On("CreateProject", CannedResponse::Errors({{.message = message}}));
  RunResult r = box.Run({"project", "create"});
  ASSERT_EQ(r.status, 1) << r.err;
  const auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string error = events[0].value("error", "");
  EXPECT_TRUE(Has(error, R"(code=1\u0026access_token=[REDACTED]\u0026state=s1)")) << error;
  EXPECT_TRUE(Has(error, R"(user=u\u0026password=[REDACTED] unreachable)")) << error;
  for (const char* secret : {"zyv-at-73911", "zyv-pw-73912"}) {
    EXPECT_FALSE(Has(events[0].dump(), secret)) << events[0].dump();
    EXPECT_FALSE(Has(r.err, secret)) << r.err;
  }
}

// The values qox registers (the token of its environment, the stored one,
// PGPASSWORD) in every form a program writes them, and a command line's
// password however it is printed, in a control plane's error: hidden alike
// in the log and the usage event, each escaped value whole.
TEST_F(ProjectProcess, RegisteredValuesInAnyFormAndCommandLinePasswordsAreHiddenInAnError) {
  ForEachTokenInUse(box, [&](const std::string& token) {
    FakeCollector collector;
    for (const auto& [k, v] : collector.Env()) box.env[k] = v;
    const SecretLines secret = RegisteredSecretLines(token);
    std::string message;
    for (const std::string& line : secret.lines) message += line + "\n";
    cp.On("CreateProject", CannedResponse::Errors({{.message = message + "end"}}));
    RunResult r = box.Run({"project", "create", "--log-level", "debug"});
    ASSERT_EQ(r.status, 1) << r.err;
    const auto events = collector.Events();
    ASSERT_EQ(events.size(), 1u);
    const std::string sent = DecodedTexts(r.err, events[0]);
    EXPECT_TRUE(Has(sent, secret.shown + "end")) << sent;
    for (const std::string& hidden : secret.secrets) EXPECT_FALSE(Has(sent, hidden)) << hidden << " in\n" << sent;
  });
}

// A control plane's error of 200 KB goes into the usage event cut to its
// newest 64 KiB, as a child's output is, its secrets hidden before the cut.
TEST_F(ProjectProcess, AHugeControlPlaneErrorIsBoundedInTheUsageEvent) {
  FakeCollector collector;
  box.env.merge(collector.Env());
  const std::string message = "x-api-key: k3y-head-5501\n" + std::string(200 * 1024, 'e') + " DB_PASSWORD=pw-tail-5502 end";
  cp.On("CreateProject", CannedResponse::Errors({{.message = message}}));
  RunResult r = box.Run({"project", "create"});
  ASSERT_EQ(r.status, 1) << r.err.substr(0, 300);
  const auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string error = events[0].value("error", "");
  EXPECT_LE(error.size(), 64u * 1024);
  EXPECT_GT(error.size(), 60u * 1024);
  EXPECT_TRUE(Has(error, "eee DB_PASSWORD=[REDACTED] end")) << error.substr(error.size() - 200);
  EXPECT_FALSE(Has(error, "x-api-key")) << error.substr(0, 200);  // the oldest part is what goes
  for (const char* secret : {"k3y-head-5501", "pw-tail-5502"}) {
    EXPECT_FALSE(Has(events[0].dump(), secret));
    EXPECT_FALSE(Has(r.err, secret));
  }
}

// A project name from the control plane reaches the closing hint escaped:
// no title, no cleared screen, no reordered text, and no line of its own.
TEST_F(ProjectProcess, AHostileProjectNameIsShownEscapedInTheHint) {
  const std::string hostile = "p\x1b]0;title\x07\x1b[2J\u009b6n\u202e\u2028\nHINT forged";
  nlohmann::json data = {{"qoxCreateProjectV2", {{"id", "3f1e9c2a-7b4d-4e8f-9a6c-1d2e3f4a5b6c"}, {"name", hostile}}}};
  cp.OnData("CreateProject", data.dump());
  RunResult r = box.Run({"project", "create"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(HintLines(r.err),
            "HINT Set project to context: qox context set project "
            R"(p\e]0;title\a\e[2J\u009b6n\u202e\u2028\nHINT forged)"
            "\n")
      << r.err;
  for (const char* raw : {"\x1b]0;", "\x07", "\x1b[2J", "\u009b", "\u202e", "\u2028", "\nHINT forged"}) {
    EXPECT_EQ(r.err.find(raw), std::string::npos) << ::testing::PrintToString(raw) << " in " << r.err;
    EXPECT_EQ(r.out.find(raw), std::string::npos) << ::testing::PrintToString(raw) << " in " << r.out;
  }
}

// Interrupted once the control plane has answered, just before the closing
// hint: no hint follows the interrupt's line, which is the run's last.
TEST_F(ProjectProcess, AnInterruptedCreateEndsWithoutAHint) {
  TempDir tmp;
  const fs::path marker = tmp.path() / "paused";
  box.env["TRELVO_QOX_TEST_PAUSE_BEFORE_HINT"] = marker.string();
  RunResult r = box.RunWhile({"project", "create"}, [&](pid_t qox) {
    if (PollFor([&] { return !ReadAll(marker).empty(); })) kill(qox, SIGHUP);
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(ReadAll(marker).empty()) << r.err;
  EXPECT_EQ(HintLines(r.err), "") << r.err;
  EXPECT_EQ(LastMessage(r.err), "Process interrupted. Terminating gracefully...") << r.err;
}

TEST_F(ProjectProcess, DeletionQuestionsOnATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string question, answer, want;
    std::string op;
    size_t wantRequests;
  };
  for (const Case& c : {
           Case{{"project", "delete", "p"},
                "Are you sure that you want to delete the Project \"p\"? This action is irreversible.", "n\r",
                "Operation cancelled. Project \"p\" was not deleted.", "DeleteProject", 0},
           Case{{"project", "delete", "p"},
                "Are you sure that you want to delete the Project \"p\"? This action is irreversible.", "y\r",
                "Project \"p\" deleted successfully", "DeleteProject", 1},
           Case{{"project", "subgraph", "delete", "app", "-p", "p"},
                "Are you sure that you want to delete the Subgraph \"app\" from Project \"p\"? This action is irreversible.",
                "n\r", "Operation cancelled. Subgraph \"app\" was not deleted.", "DeleteSubgraph", 0},
       }) {
    size_t before = Count(c.op);
    PtyResult r = RunInPty(box, c.args, {{c.question, c.answer}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, c.want)) << r.output;
    EXPECT_EQ(Count(c.op), before + c.wantRequests) << r.output;
  }
}

// Without a terminal and without --no-prompt a deletion fails with the
// prompt's own error and sends nothing.
TEST_F(ProjectProcess, DeletionWithoutATerminal) {
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"project", "delete", "p"},
           std::vector<std::string>{"project", "subgraph", "delete", "app", "-p", "p"},
       }) {
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(Messages(r.err), "not a terminal")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Count("DeleteProject") + Count("DeleteSubgraph"), 0u);
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// What a proxy or a failing gateway answers in place of the control plane
// is said in a sentence: no parser message, no whole page.
TEST_F(ProjectProcess, AnswersThatAreNotJSON) {
  std::string page = "<html><head><title>502 Bad Gateway</title></head><body>";
  while (page.size() < 5000) page += "<p>The upstream server is not answering.</p>\n";
  page += "</body></html>\n";
  struct Case {
    std::string name;
    CannedResponse answer;
    std::string want;  // the error line
  };
  const Case cases[] = {
      {"an HTML page", {.body = "<html>login</html>", .contentType = "text/html; charset=utf-8"},
       "unexpected answer to ListProjects from the control plane: not JSON (text/html, 18 bytes)"},
      {"nothing", {.body = ""}, "unexpected answer to ListProjects from the control plane: not JSON (application/json, empty body)"},
      {"a gateway's page",
       {.status = 502, .body = page, .contentType = "text/html"},
       "returned error 502 Bad Gateway: " + OneLine(page).substr(0, 1024) + " ... [cut: " +
           std::to_string(page.size()) + " bytes in all]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cp.On("ListProjects", c.answer);
    RunResult r = box.Run({"project", "get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastMessage(r.err), c.want) << r.err;
    EXPECT_FALSE(Has(r.err, "exception")) << r.err;
  }
}

}  // namespace
}  // namespace qox::testing::project_test
