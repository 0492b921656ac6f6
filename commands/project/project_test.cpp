/*
 * Runs the project commands in process against a fake control plane and checks the requests sent,
 * the printed output in each format and the level of the logged messages. The fixture sets the
 * console host, starts the fake, merges its variables into the sandbox environment and logs in, so
 * every TEST_F starts with a logged-in user. RunDelete calls the project delete runner directly
 * with hand-built options and stub callbacks. The init tests mount `project init` alone under a
 * bare group with a stub run function, so they see the options it builds without running anything.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "commands/common/common.h"
#include "commands/project/create.h"
#include "commands/project/delete.h"
#include "commands/project/init.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/log/log.h"
#include "pkg/log/logger.h"
#include "pkg/messages/messages.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/in_process.h"

namespace qox::commands::project::project_test {
namespace {

using namespace qox::testing;
using nlohmann::ordered_json;

// Console host given to the commands; the expected console URLs are this plus /project/ and the
// project name.
constexpr const char* kConsole = "https://console.example.test";
// A data plane id in lower case; one create case passes it in capitals and expects this form in
// the request.
constexpr const char* kDataPlane = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";

// The level of the first log line whose message is msg; "" when none.
std::string LevelOf(const std::string& err, const std::string& msg) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions yields a discarded value for a line that is not JSON, which fails
    // is_object, so such lines are skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    // The first matching line decides; a match without a level field also gives "".
    if (j.is_object() && j.value("message", "") == msg) return j.value("level", "");
  }
  return "";
}

// A logged-in user and a fake control plane.
class ProjectCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the login, so it holds for every call in the test.
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_CONSOLE_HOST"] = kConsole;
    // The fake is started first, then its variables are added to the sandbox environment for every
    // later call.
    cp.Start();
    box.env.merge(cp.Env());
    // A fatal failure here skips the test body, so each test starts logged in.
    CallResult login = Call(box, {"auth", "login", "--pat", "tok-1"});
    ASSERT_FALSE(login.error) << login.err;
  }
  // The requests of an operation, the login's lookups aside.
  size_t Count(const std::string& op) const { return cp.Requests(op).size(); }
  // Makes the working directory a project whose current context holds
  // project: p.
  void ProjectWithContext() {
    box.WriteFile("trelvo.yaml", "version: v3\n");
    // Project p sits in the current context, so a command run without -p can resolve p from this
    // file.
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                  "      project: p\n");
  }

  // The working directory and environment that every Call in a test shares.
  Sandbox box;
  // Answers the operations and records each request's variables by operation name.
  FakeControlPlane cp;
};

// Whatever name is asked for, the output carries the name the fake answers with; only the request
// shows what was asked.
TEST_F(ProjectCommands, CreateSendsTheChoicesAndPrintsTheNameItGot) {
  struct Case {
    std::vector<std::string> args;
    std::string wantVariables;
  };
  // An empty name argument sends the same null name as no argument, and a data plane id typed in
  // capitals is sent in lower case.
  for (const Case& c : {
           Case{{"project", "create"}, R"({"qoxId":null,"projectPlan":null,"name":null})"},
           Case{{"project", "create", ""}, R"({"qoxId":null,"projectPlan":null,"name":null})"},
           Case{{"project", "create", "mine", "--plan", "pro"}, R"({"qoxId":null,"projectPlan":"pro","name":"mine"})"},
           Case{{"project", "create", "--data-plane-id", "9D8C7B6A-5F4E-4D3C-8B2A-1F0E9D8C7B6A"},
                std::string(R"({"qoxId":")") + kDataPlane + R"(","projectPlan":null,"name":null})"},
       }) {
    // Requests pile up across cases, so each case checks its own single increment.
    size_t before = Count("CreateProject");
    CallResult r = Call(box, c.args);
    ASSERT_FALSE(r.error) << r.err;
    ASSERT_EQ(Count("CreateProject"), before + 1);
    // Compared as serialized text, so key order and null fields both count.
    EXPECT_EQ(cp.Requests("CreateProject").back().variables.dump(), c.wantVariables);
    // The name the control plane chose, everywhere.
    EXPECT_TRUE(Has(Messages(r.err), "Project \"pet-lion-2649\" created on Trelvo QOX successfully\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "HINT Set project to context: qox context set project pet-lion-2649\n")) << r.err;
    EXPECT_TRUE(Has(r.out, "| Name        | pet-lion-2649"));
    EXPECT_TRUE(Has(r.out, std::string("| Console URL | ") + kConsole + "/project/pet-lion-2649 |")) << r.out;
  }
}

// The format name is matched without regard to case; an unknown one prints the table and logs the
// fallback at error level.
TEST_F(ProjectCommands, CreateOutputFormats) {
  const std::string url = std::string(kConsole) + "/project/pet-lion-2649";
  // The URL has 50 characters, so the value column's border is 52 dashes: the value plus one space
  // of padding on each side.
  const std::string line = "+-------------+" + std::string(url.size() + 2, '-') + "+\n";
  // The name has 13 characters, so url.size() - 13 spaces, 37 here, pad it to the URL's width.
  const std::string table = line + "| Name        | pet-lion-2649" + std::string(url.size() - 13, ' ') + " |\n" + line +
                            "| Console URL | " + url + " |\n" + line;
  struct Case {
    std::string format, want;
    bool logsInvalid;
  };
  for (const Case& c : {
           Case{"table", table, false},
           Case{"json", "{\n  \"name\": \"pet-lion-2649\",\n  \"console_url\": \"" + url + "\"\n}\n", false},
           Case{"JSON", "{\n  \"name\": \"pet-lion-2649\",\n  \"console_url\": \"" + url + "\"\n}\n", false},
           Case{"Yaml", "name: pet-lion-2649\nconsole_url: " + url + "\n\n", false},
           Case{"text", table, true},
       }) {
    CallResult r = Call(box, {"project", "create", "--out", c.format});
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(r.out, c.want) << c.format;
    // "" means the fallback message was not logged at all.
    EXPECT_EQ(LevelOf(r.err, "Invalid output format, defaulting to table"), c.logsInvalid ? "error" : "") << r.err;
  }
}

TEST_F(ProjectCommands, CreateRefusedBeforeAnyRequest) {
  // Shares the environment but not the login, which the not-logged-in case below relies on.
  Sandbox loggedOut;
  loggedOut.env = box.env;
  struct Case {
    const Sandbox* box;
    std::vector<std::string> args;
    std::string want;
  };
  // For the logged-out sandbox the argument errors are reported instead of the login error, so
  // argument checks run first.
  for (const Case& c : {
           Case{&box, {"project", "create", "a", "b"},
                "Expected at most 1 argument(s): project-name; usage \"qox project create [project-name]\"\n"},
           Case{&box, {"project", "create", "--data-plane-id", "nope"}, ""},
           Case{&box, {"project", "create", "--data-plane-id", kDataPlane, "--plan", "x"}, ""},
           Case{&loggedOut, {"project", "create"}, "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n"},
           Case{&loggedOut, {"project", "create", "a", "b"},
                "Expected at most 1 argument(s): project-name; usage \"qox project create [project-name]\"\n"},
           Case{&loggedOut, {"project", "get", "a", "b"}, "Too many args. Only one Project can be specified at a time\n"},
           Case{&loggedOut, {"project", "delete"},
                "Expected 1 argument \"project-name\"; usage \"qox project delete <project-name>\"\n"},
       }) {
    CallResult r = Call(*c.box, c.args);
    // The last argument labels the failing case.
    EXPECT_TRUE(r.error) << c.args.back();
    EXPECT_EQ(r.out, "");
    if (!c.want.empty()) {
      EXPECT_EQ(Messages(r.err), c.want);
    } else {
      EXPECT_TRUE(Has(r.err, c.args.back() == "nope" ? "nope" : "[data-plane-id plan]")) << r.err;
    }
  }
  // Counted once after all cases: none of the refused calls reached the fake.
  EXPECT_EQ(Count("CreateProject"), 0u);
}

// With --no-prompt nothing is asked; success prints nothing on stdout and logs its message on
// stderr.
TEST_F(ProjectCommands, Delete) {
  CallResult ok = Call(box, {"project", "delete", "p", "--no-prompt"});
  ASSERT_FALSE(ok.error) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_TRUE(Has(Messages(ok.err), "Project \"p\" deleted successfully\n")) << ok.err;
  ASSERT_EQ(Count("DeleteProject"), 1u);
  EXPECT_EQ(cp.Requests("DeleteProject")[0].variables.dump(), R"({"name":"p"})");

  // From here the fake refuses every delete; the refusal is reported as the project not being
  // found, behind a delete-specific prefix.
  cp.On("DeleteProject", CannedResponse::Errors({{.message = "operation not allowed"}}));
  CallResult missing = Call(box, {"project", "delete", "p", "--no-prompt"});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(Messages(missing.err), "Failed to delete Project: Project \"p\" not found on Trelvo QOX\n");

  CallResult noArg = Call(box, {"project", "delete"});
  ASSERT_TRUE(noArg.error);
  EXPECT_EQ(Messages(noArg.err),
            "Expected 1 argument \"project-name\"; usage \"qox project delete <project-name>\"\n");
  // Two, not three: the call without a name was refused before sending.
  EXPECT_EQ(Count("DeleteProject"), 2u);
}

// A declined confirmation ends well, sends nothing and logs its text as it
// is, a "%" included; other prompt failures are returned as they are.
TEST(RunDelete, DeclinedOrFailedConfirmation) {
  std::ostringstream logs;
  log::Logger logger = log::GetLogger(false, true, &logs);
  std::vector<std::string> payload;
  DeleteOptions o{.Name = "50%off"};
  o.Run.Op = "op";
  o.Run.Logger = &logger;
  o.Run.AddPayload = [&](const std::string& k, const std::string& v) { payload.push_back(k + "=" + v); };
  // Fails the test if called: the spinner must not start until the confirmation has answered.
  o.Run.StartSpinner = [] { ADD_FAILURE() << "spinner started before the answer"; };
  o.Confirm = [](const std::string& name) {
    // %q quotes the name, giving the logged text expected below.
    return Errorf("Operation cancelled. %s %q was not deleted.", "Project", name);
  };
  ASSERT_FALSE(runDelete(o));  // no client: a request would crash
  EXPECT_EQ(Messages(logs.str()), "Operation cancelled. Project \"50%off\" was not deleted.\n");
  // The project name is recorded as payload even though nothing is deleted.
  EXPECT_EQ(payload, std::vector<std::string>{"project_name=50%off"});

  o.Confirm = [](const std::string&) { return NewError("standard input is not a terminal"); };
  Err failed = runDelete(o);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Message(), "standard input is not a terminal");
}

// The URL is sent as typed, and graphql_url appends /graphql without trimming, so a trailing slash
// leaves a double slash.
TEST_F(ProjectCommands, SetSelfHostedEngineURL) {
  const std::string console = std::string(kConsole) + "/project/p";
  CallResult r = Call(box, {"project", "set-self-hosted-engine-url", "http://localhost:3000/", "-p", "p", "--out", "json"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "{\n  \"console_url\": \"" + console +
                       "\",\n  \"graphql_url\": \"http://localhost:3000//graphql\",\n  \"project_name\": \"p\"\n}\n");
  ASSERT_EQ(Count("SetProjectUrlForSelfHosted"), 1u);
  // projectName comes from -p; the URL goes out unchanged.
  EXPECT_EQ(cp.Requests("SetProjectUrlForSelfHosted")[0].variables.dump(),
            R"({"projectName":"p","project_url":"http://localhost:3000/"})");

  // The format as typed: capitals give the table, with no log line.
  CallResult upper = Call(box, {"project", "set-self-hosted-engine-url", "http://e:3000", "-p", "p", "--out", "JSON"});
  ASSERT_FALSE(upper.error) << upper.err;
  EXPECT_TRUE(Has(upper.out, "| Graphql Url  | http://e:3000/graphql")) << upper.out;
  EXPECT_TRUE(Has(upper.out, "| Project Name | p ")) << upper.out;
  EXPECT_FALSE(Has(upper.err, "Invalid output format")) << upper.err;

  // With --ci, no -p and no context file, no project is found and nothing is sent, so the count
  // stays at two.
  CallResult ci = Call(box, {"project", "set-self-hosted-engine-url", "http://e:3000", "--ci"});
  ASSERT_TRUE(ci.error);
  EXPECT_EQ(ci.error.Message(), messages::ProjectNameMissingErr().Message());
  EXPECT_EQ(Count("SetProjectUrlForSelfHosted"), 2u);

  // From now on p comes from the context file, since no -p is given.
  ProjectWithContext();
  CallResult fromContext = Call(box, {"project", "set-self-hosted-engine-url", "http://e:3000", "--out", "yaml"});
  ASSERT_FALSE(fromContext.error) << fromContext.err;
  EXPECT_EQ(fromContext.out,
            "console_url: " + console + "\ngraphql_url: http://e:3000/graphql\nproject_name: p\n");
  // The context's project, not a flag, reaches the request.
  EXPECT_EQ(cp.Requests("SetProjectUrlForSelfHosted").back().variables["projectName"], "p");
}

// Projects as ListProjects answers them.
std::string Listed(const std::string& name, const std::string& created, const std::string& kind) {
  // Only the name, creation time and data plane kind vary between calls; the ids and the data
  // plane name are fixed.
  return R"({"id":"3f1e9c2a-7b4d-4e8f-9a6c-1d2e3f4a5b6c","name":")" + name + R"(","created_at":")" + created +
         R"(","private_qox":{"id":")" + kDataPlane + R"(","name":"dp-one","qox_kind":")" + kind + R"("}})";
}

// A table gets the two data plane columns only when some project is self-hosted, left blank on
// public rows; JSON gives the data plane id and name fields only to self-hosted projects and
// rewrites a +00:00 offset as Z, keeping the fraction the table drops.
TEST_F(ProjectCommands, GetList) {
  const std::string a = Listed("a", "2024-03-01T10:00:00.123456+00:00", "public");
  const std::string b = Listed("b", "2024-02-01T09:00:00Z", "self_hosted");
  // hdr3 ends its line after the console URL column, so it is not found inside hdr5 and the header
  // check below tells the two apart.
  const std::string hdr3 = "|          CREATED AT           | NAME |              CONSOLE URL               |\n";
  const std::string hdr5 = "|          CREATED AT           | NAME |              CONSOLE URL               |"
                           "            DATA PLANE ID             | DATA PLANE NAME |\n";
  struct Case {
    std::string name, projects, format;
    std::vector<std::string> wantParts;  // in stdout
    std::string wantOut;                 // exact, when not empty
  };
  for (const Case& c : {
           Case{"public only", "[" + a + "]", "table",
                {"| Fri, 01 Mar 2024 10:00:00 UTC | a    | https://console.example.test/project/a |\n"}},
           Case{"one self-hosted", "[" + a + "," + b + "]", "table",
                {"| Fri, 01 Mar 2024 10:00:00 UTC | a    | https://console.example.test/project/a |                                      |                 |",
                 std::string("| Thu, 01 Feb 2024 09:00:00 UTC | b    | https://console.example.test/project/b | ") + kDataPlane + " | dp-one          |"}},
           Case{"json", "[" + a + "," + b + "]", "Json", {},
                "[\n  {\n    \"name\": \"a\",\n    \"console_url\": \"https://console.example.test/project/a\",\n"
                "    \"created_at\": \"2024-03-01T10:00:00.123456Z\"\n  },\n"
                "  {\n    \"name\": \"b\",\n    \"console_url\": \"https://console.example.test/project/b\",\n"
                "    \"created_at\": \"2024-02-01T09:00:00Z\",\n    \"qox_id\": \"" + std::string(kDataPlane) +
                "\",\n    \"qox_name\": \"dp-one\"\n  }\n]\n"},
           Case{"yaml", "[" + a + "]", "YAML", {},
                "- name: a\n  console_url: https://console.example.test/project/a\n"
                "  created_at: 2024-03-01T10:00:00.123456Z\n\n"},
           Case{"none json", "[]", "json", {}, "[]\n"},
           Case{"none yaml", "[]", "yaml", {}, "[]\n\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case replaces the fake's list answer.
    cp.OnData("ListProjects", R"({"qox_projects":)" + c.projects + "}");
    CallResult r = Call(box, {"project", "get", "--out", c.format});
    ASSERT_FALSE(r.error) << r.err;
    // Exact comparison only when wantOut is set; wantParts are substrings.
    if (!c.wantOut.empty()) {
      EXPECT_EQ(r.out, c.wantOut);
    }
    for (const auto& part : c.wantParts) EXPECT_TRUE(Has(r.out, part)) << r.out;
    if (c.format == "table") {
      EXPECT_TRUE(Has(r.out, c.name == "public only" ? hdr3 : hdr5)) << r.out;
    }
  }

  // With no projects and an empty name argument, get lists rather than describes: stdout stays
  // empty and an info line reports that none were found.
  cp.OnData("ListProjects", R"({"qox_projects":[]})");
  for (const char* format : {"table", "xml"}) {
    CallResult none = Call(box, {"project", "get", "", "--out", format});
    ASSERT_FALSE(none.error) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(LevelOf(none.err, "No Projects found."), "info") << none.err;
    // An unknown format is still logged, at warn level, even though nothing is printed.
    EXPECT_EQ(LevelOf(none.err, "Invalid output format, defaulting to table"),
              std::string(format) == "xml" ? "warn" : "") << none.err;
  }
  // The empty name never led to a single-project lookup.
  EXPECT_EQ(Count("DescribeProject"), 0u);

  CallResult two = Call(box, {"project", "get", "a", "b"});
  ASSERT_TRUE(two.error);
  EXPECT_EQ(Messages(two.err), "Too many args. Only one Project can be specified at a time\n");
}

// One project's rows: the build count comes from the aggregate, the domain from a default
// environment, and the data plane rows appear only for a self-hosted project.
TEST_F(ProjectCommands, GetOne) {
  const std::string created = R"("created_at":"2024-03-01T10:00:00.5+00:00")";
  struct Case {
    std::string name, project, format;
    std::vector<std::string> wantParts;
    std::string wantOut;
  };
  // A null aggregate gives build count 0, and no default environment gives an empty domain. The
  // data plane rows widen the label column to the 15 characters of Data Plane Name. With two
  // default environments the last one, d2, wins.
  for (const Case& c : {
           Case{"default answer", "", "table",
                {"| Name        | pet-lion-2649                                      |\n",
                 "| Console URL | https://console.example.test/project/pet-lion-2649 |\n",
                 "| Build Count | 3 ", "| Domain      | pet-lion-2649.example.app ",
                 "| Created At  | Fri, 01 Mar 2024 10:00:00 UTC "}},
           Case{"no aggregate, no default environment, self-hosted",
                R"({"name":"p","builds_aggregate":{"aggregate":null},"environments":[{"name":"staging","fqdn":"s.example"}],)" +
                    created + R"(,"private_qox":{"id":")" + kDataPlane + R"(","name":"dp-one","qox_kind":"self_hosted"}})",
                "xml",
                {"| Build Count     | 0 ", "| Domain          |  ", "| Data Plane Id   | " + std::string(kDataPlane),
                 "| Data Plane Name | dp-one "}},
           Case{"json", R"({"name":"p","builds_aggregate":{"aggregate":{"count":7}},"environments":[{"name":"default","fqdn":"d1"},{"name":"default","fqdn":"d2"}],)" +
                    created + R"(,"private_qox":{"id":")" + kDataPlane + R"(","name":"dp","qox_kind":"public"}})",
                "json", {},
                "{\n  \"name\": \"p\",\n  \"console_url\": \"https://console.example.test/project/p\",\n"
                "  \"build_count\": 7,\n  \"domain\": \"d2\",\n  \"created_at\": \"2024-03-01T10:00:00.5Z\"\n}\n"},
       }) {
    SCOPED_TRACE(c.name);
    // An empty project means the fake's own default answer.
    if (c.project.empty()) {
      cp.OnData("DescribeProject", FakeControlPlane::DefaultData("DescribeProject"));
    } else {
      cp.OnData("DescribeProject", R"({"qox_projects":[)" + c.project + "]}");
    }
    CallResult r = Call(box, {"project", "get", "p", "--out", c.format});
    ASSERT_FALSE(r.error) << r.err;
    if (!c.wantOut.empty()) {
      EXPECT_EQ(r.out, c.wantOut);
    }
    for (const auto& part : c.wantParts) EXPECT_TRUE(Has(r.out, part)) << r.out;
    // Here the fallback message ends with a period, and xml is logged at error level.
    EXPECT_EQ(LevelOf(r.err, "Invalid output format, defaulting to table."), c.format == "xml" ? "error" : "");
    EXPECT_EQ(cp.Requests("DescribeProject").back().variables.dump(), R"({"projectName":"p"})");
  }
  // The rows in order, the data plane's only off the public one.
  cp.OnData("DescribeProject", FakeControlPlane::DefaultData("DescribeProject"));
  CallResult rows = Call(box, {"project", "get", "p"});
  size_t at = 0;
  // Each key is searched from where the previous one was found, so the keys must appear in this
  // order.
  for (const char* key : {"| Name ", "| Console URL ", "| Build Count ", "| Domain ", "| Created At "}) {
    size_t next = rows.out.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << "\n" << rows.out;
    at = next;
  }
  EXPECT_FALSE(Has(rows.out, "Data Plane"));

  // An empty list is a not-found error with nothing on stdout.
  cp.OnData("DescribeProject", R"({"qox_projects":[]})");
  CallResult missing = Call(box, {"project", "get", "p"});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(Messages(missing.err), "Project \"p\" not found on Trelvo QOX\n");
  EXPECT_EQ(missing.out, "");

  // A refusal is also shown as not found, behind the describe prefix.
  cp.On("DescribeProject", CannedResponse::Errors({{.message = "operation not allowed"}}));
  CallResult refused = Call(box, {"project", "get", "p"});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(Messages(refused.err), "Describing Project failed: Project \"p\" not found on Trelvo QOX\n");
}

}  // namespace
}  // namespace qox::commands::project::project_test

namespace qox::commands::project::project_test {
namespace {

// `project init` alone in a group without the login check.
CallResult CallInit(const std::vector<std::string>& args, const std::function<Err(const InitOptions&)>& runF) {
  return CallWith({"project"},
                  [&](qox::context::ExecutionContext& ec) {
                    auto group = NewGroup("project", "Manage Trelvo QOX Project", "qox");
                    // runF replaces the real run, so the test sees the options init built without
                    // anything being done.
                    group->AddCommand(NewCmdInit(ec, runF));
                    return group;
                  },
                  args);
}

// What `project init` makes of its arguments and flags, and what it refuses
// before its run.
TEST(ProjectInitCmd, FlagsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    bool ran;
    std::string want;  // in the error
  };
  // Too many names, -c with --ci, and --data-plane-id with --plan are refused before runF; a bare
  // init reaches it.
  for (const Case& c : {
           Case{{"project", "init", "a", "b"}, false, "Expected at most 1 argument(s): project-name"},
           Case{{"project", "init", "-c", "x", "--ci"}, false, "[context ci]"},
           Case{{"project", "init", "--data-plane-id", "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a", "--plan", "x"}, false,
                "[data-plane-id plan]"},
           Case{{"project", "init"}, true, ""},
       }) {
    bool ran = false;
    InitOptions got;
    // Records whether the run was reached and the options it got.
    CallResult r = CallInit(c.args, [&](const InitOptions& o) {
      ran = true;
      got = o;
      return Err();
    });
    EXPECT_EQ(ran, c.ran) << c.args.back() << "\n" << r.err;
    // An error must come exactly when the run was not reached.
    EXPECT_EQ(!r.error, c.ran) << r.err;
    if (r.error) {
      EXPECT_TRUE(Has(Messages(r.err), c.want)) << r.err;
    }
    if (ran) {
      // Defaults when no flags are given: the env file name is .env.cloud and ContextGiven is
      // false.
      EXPECT_EQ(got.EnvFileName, ".env.cloud");
      EXPECT_FALSE(got.ContextGiven);
    }
  }

  InitOptions got;
  // Every flag is set at once, and each is checked below against its option field.
  CallResult r = CallInit({"project", "init", "mine", "-c", "staging", "--supergraph", "s.yaml", "--with-project",
                           "p", "--env-file-name", ".env.x", "--from-env-file", ".env", "--plan", "pro",
                           "--no-prompt"},
                          [&](const InitOptions& o) {
                            got = o;
                            return Err();
                          });
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(got.Name, "mine");
  EXPECT_EQ(got.ContextName, "staging");
  // -c sets both ContextName and ContextGiven.
  EXPECT_TRUE(got.ContextGiven);
  EXPECT_EQ(got.Supergraph, "s.yaml");
  EXPECT_EQ(got.WithProject, "p");
  EXPECT_EQ(got.EnvFileName, ".env.x");
  EXPECT_EQ(got.FromEnvFile, ".env");
  EXPECT_EQ(got.Plan, "pro");
  EXPECT_TRUE(got.NoPrompt);
  // The operation label names the command and its RunE.
  EXPECT_EQ(got.Run.Op, "command: qox project init.RunE");
  // The working-directory and lookup functions are filled in even though the stub calls none of
  // them.
  EXPECT_TRUE(got.Getwd && got.Lookups.GetSupergraphConfig && got.Lookups.GetEnvFiles);
}

}  // namespace
}  // namespace qox::commands::project::project_test
