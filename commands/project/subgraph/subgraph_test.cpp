/*
 * Drives the subgraph commands end to end. Each fixture logs in against a fake control plane
 * inside a sandbox, runs command lines in process and checks stdout, the JSON log lines on stderr
 * and the variables of the recorded requests. The cases pin the output of each format, the
 * fallback for unknown formats, validation that stops a request, the mapping of server answers to
 * errors and the login guard. One test calls runDelete directly with hand-built options.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "commands/common/flags.h"
#include "commands/project/subgraph/delete.h"
#include "pkg/log/log.h"
#include "pkg/log/logger.h"
#include "pkg/messages/messages.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/in_process.h"

namespace qox::commands::project::subgraph::subgraph_test {
namespace {

using namespace qox::testing;

// The level of the first log line whose message is msg; "" when none.
std::string LevelOf(const std::string& err, const std::string& msg) {
  // Each stderr line is one JSON log record; parse runs without exceptions, so a line that is not
  // JSON is not an object and is skipped.
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("message", "") == msg) return j.value("level", "");
  }
  return "";
}

class SubgraphCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Turns the update notification off for every call in the fixture.
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    cp.Start();
    // Points the CLI at the fake control plane.
    box.env.merge(cp.Env());
    CallResult login = Call(box, {"auth", "login", "--pat", "tok-1"});
    // ASSERT in SetUp stops the test, since every case needs the login.
    ASSERT_FALSE(login.error) << login.err;
  }
  size_t Count(const std::string& op) const { return cp.Requests(op).size(); }

  Sandbox box;
  FakeControlPlane cp;
};

TEST_F(SubgraphCommands, Create) {
  struct Case {
    std::vector<std::string> flags;
    std::string wantVariables, wantOut;
    bool logsInvalid = false;
  };
  // Output with no description: the table has only the Name row.
  const std::string table = "+------+-----+\n| Name | app |\n+------+-----+\n";
  // Case 1 sends description null and prints the table. Case 2 accepts "Json" in mixed case and
  // prints description "" although null was sent. Case 3 sends and prints a blank description as
  // it is. Case 4 falls back from xml to the table with an error-level notice.
  for (const Case& c : {
           Case{{}, R"({"name":"app","project_name":"p","description":null})", table},
           Case{{"--out", "Json"}, R"({"name":"app","project_name":"p","description":null})",
                "{\n \"name\": \"app\",\n \"description\": \"\"\n}\n"},
           Case{{"--out", "yaml", "-d", "  "}, R"({"name":"app","project_name":"p","description":"  "})",
                "name: app\ndescription: \"  \"\n\n"},
           Case{{"--out", "xml", "-d", "apis"}, R"({"name":"app","project_name":"p","description":"apis"})",
                "+-------------+------+\n| Name        | app  |\n+-------------+------+\n| Description | apis |\n"
                "+-------------+------+\n",
                true},
       }) {
    std::vector<std::string> args = {"project", "subgraph", "create", "app", "-p", "p"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CallResult r = Call(box, args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(cp.Requests("CreateSubgraph").back().variables.dump(), c.wantVariables);
    EXPECT_EQ(r.out, c.wantOut);
    // The success message is logged at info in every case.
    EXPECT_EQ(LevelOf(r.err, "Subgraph \"app\" created on Project \"p\" successfully"), "info") << r.err;
    EXPECT_EQ(LevelOf(r.err, "Invalid output format, defaulting to table"), c.logsInvalid ? "error" : "");
  }
  const size_t sent = Count("CreateSubgraph");

  // Names that ValidateName rejects fail with its own message.
  for (const char* name : {"1app", "my-app"}) {
    CallResult bad = Call(box, {"project", "subgraph", "create", name, "-p", "p"});
    ASSERT_TRUE(bad.error) << name;
    EXPECT_EQ(bad.error.Message(), commands::ValidateName(name).Message());
  }
  CallResult noProject = Call(box, {"project", "subgraph", "create", "app", "--ci"});
  ASSERT_TRUE(noProject.error);
  EXPECT_EQ(Messages(noProject.err), messages::ProjectNameMissingErr().Message() + "\n");
  // An unchanged count shows none of the rejected calls reached the server.
  EXPECT_EQ(Count("CreateSubgraph"), sent);

  // The server error "operation not allowed" is expected to surface as a project-not-found
  // message.
  cp.On("CreateSubgraph", CannedResponse::Errors({{.message = "operation not allowed"}}));
  CallResult refused = Call(box, {"project", "subgraph", "create", "app", "-p", "p"});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(Messages(refused.err), "Project \"p\" not found on Trelvo QOX\n");
}

TEST_F(SubgraphCommands, Delete) {
  struct Case {
    std::string message, wantErr, wantLog;
  };
  for (const Case& c : {
           // Only the exact message "success" counts; "Success" fails like "failed".
           Case{"success", "", "Subgraph \"app\" deleted from Project \"p\" successfully"},
           Case{"failed", "Failed to delete Subgraph \"app\"", ""},
           Case{"Success", "Failed to delete Subgraph \"app\"", ""},
       }) {
    cp.OnData("DeleteSubgraph", R"({"qoxDeleteSubgraph":{"message":")" + c.message + R"("}})");
    // --no-prompt skips the confirmation, and delete prints nothing to stdout either way.
    CallResult r = Call(box, {"project", "subgraph", "delete", "app", "-p", "p", "--no-prompt"});
    EXPECT_EQ(r.error ? r.error.Message() : "", c.wantErr) << c.message;
    EXPECT_EQ(r.out, "");
    if (!c.wantLog.empty()) {
      EXPECT_EQ(LevelOf(r.err, c.wantLog), "info") << r.err;
    }
    EXPECT_EQ(cp.Requests("DeleteSubgraph").back().variables.dump(), R"({"projectName":"p","subgraph":"app"})");
  }
}

// A declined confirmation ends well and sends nothing; its text is logged as
// it is, a "%" included. The spinner starts only after the answer.
TEST(RunDelete, DeclinedConfirmation) {
  std::ostringstream logs;
  log::Logger logger = log::GetLogger(false, true, &logs);
  std::vector<std::string> asked;
  // "a%d" checks that the name is never used as a format string.
  DeleteOptions o{.Subgraph = "a%d"};
  o.Run.Op = "op";
  o.Run.Logger = &logger;
  o.Run.StartSpinner = [] { ADD_FAILURE() << "spinner started before the answer"; };
  // The lookup is stubbed to "p", so no context or server is needed.
  o.Lookups.GetProjectName = [](const std::string&, const std::string&, const std::string&, bool) {
    return Result<std::string>("p");
  };
  o.Confirm = [&](const std::string& subgraph, const std::string& project) {
    asked.push_back(subgraph + " in " + project);
    return Errorf("Operation cancelled. %s %q was not deleted.", "Subgraph", subgraph);
  };
  ASSERT_FALSE(runDelete(o));
  EXPECT_EQ(asked, std::vector<std::string>{"a%d in p"});
  EXPECT_EQ(Messages(logs.str()), "Operation cancelled. Subgraph \"a%d\" was not deleted.\n");
}

TEST_F(SubgraphCommands, GetList) {
  // The first row has microseconds and a +00:00 offset, printed back as "...123456Z"; the second
  // has a null description, left out of JSON and blank in the table.
  const std::string two =
      R"({"qox_subgraph":[{"created_at":"2024-03-01T10:00:00.123456+00:00","description":"apis","name":"app"},)"
      R"({"created_at":"2024-02-01T09:00:00Z","description":null,"name":"globals"}]})";
  struct Case {
    std::string answer, format, wantOut;
    std::string wantWarn;  // the level of the format notice
  };
  // xml falls back to the table with uppercase centred headers and a warn-level notice. An empty
  // list prints "[]" in JSON and in YAML, which is accepted in upper case. For the table it prints
  // nothing and logs the not-found message at info.
  for (const Case& c : {
           Case{two, "json",
                "[\n  {\n    \"name\": \"app\",\n    \"description\": \"apis\",\n"
                "    \"created_at\": \"2024-03-01T10:00:00.123456Z\"\n  },\n"
                "  {\n    \"name\": \"globals\",\n    \"created_at\": \"2024-02-01T09:00:00Z\"\n  }\n]\n"},
           Case{two, "xml",
                "+---------+-------------+-------------------------------+\n"
                "|  NAME   | DESCRIPTION |          CREATED AT           |\n"
                "+---------+-------------+-------------------------------+\n"
                "| app     | apis        | Fri, 01 Mar 2024 10:00:00 UTC |\n"
                "+---------+-------------+-------------------------------+\n"
                "| globals |             | Thu, 01 Feb 2024 09:00:00 UTC |\n"
                "+---------+-------------+-------------------------------+\n",
                "warn"},
           Case{R"({"qox_subgraph":[]})", "json", "[]\n"},
           Case{R"({"qox_subgraph":[]})", "YAML", "[]\n\n"},
           Case{R"({"qox_subgraph":[]})", "table", ""},
       }) {
    cp.OnData("ListSubgraph", c.answer);
    CallResult r = Call(box, {"project", "subgraph", "get", "-p", "p", "--out", c.format});
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(r.out, c.wantOut) << c.format;
    EXPECT_EQ(LevelOf(r.err, "Invalid output format, defaulting to table"), c.wantWarn);
    EXPECT_EQ(LevelOf(r.err, "No Subgraphs found for Project \"p\""),
              c.format == "table" ? "info" : "");
  }
  // Only projectName is sent for the list.
  EXPECT_EQ(cp.Requests("ListSubgraph").back().variables.dump(), R"({"projectName":"p"})");

  // Two names fail the argument check.
  CallResult two_args = Call(box, {"project", "subgraph", "get", "a", "b", "-p", "p"});
  ASSERT_TRUE(two_args.error);
  EXPECT_EQ(Messages(two_args.err), "Too many args. Only one Subgraph can be specified at a time\n");
}

TEST_F(SubgraphCommands, GetOne) {
  struct Case {
    std::string format, wantOut;
  };
  // A null description leaves the key out of JSON and YAML and the row out of the table.
  cp.OnData("DescribeSubgraph",
            R"({"qox_subgraph":[{"created_at":"2024-03-01T10:00:00.5Z","description":null,"name":"app"}]})");
  for (const Case& c : {
           Case{"json", "{\n \"created_at\": \"2024-03-01T10:00:00.5Z\",\n \"name\": \"app\"\n}\n"},
           Case{"yaml", "created_at: 2024-03-01T10:00:00.5Z\nname: app\n\n"},
           Case{"xml",
                "+------------+-------------------------------+\n"
                "| Created At | Fri, 01 Mar 2024 10:00:00 UTC |\n"
                "+------------+-------------------------------+\n"
                "| Name       | app                           |\n"
                "+------------+-------------------------------+\n"},
       }) {
    CallResult r = Call(box, {"project", "subgraph", "get", "app", "-p", "p", "--out", c.format});
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(r.out, c.wantOut) << c.format;
    // xml reaches the table here without the invalid-format notice that the list prints.
    EXPECT_FALSE(Has(r.err, "Invalid output format")) << r.err;
  }
  EXPECT_EQ(cp.Requests("DescribeSubgraph").back().variables.dump(), R"({"projectName":"p","subgraph":"app"})");

  // An empty answer is how an unknown name comes back.
  cp.OnData("DescribeSubgraph", R"({"qox_subgraph":[]})");
  CallResult ghost = Call(box, {"project", "subgraph", "get", "ghost", "-p", "p"});
  ASSERT_TRUE(ghost.error);
  EXPECT_EQ(Messages(ghost.err), "Subgraph \"ghost\" not found in Project \"p\"\n");
  // The error goes to stderr only.
  EXPECT_EQ(ghost.out, "");
}

TEST(SubgraphGroup, LoginCheck) {
  // A fresh sandbox with no login and no fake control plane; the group's login check refuses the
  // command.
  Sandbox box;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  CallResult r = Call(box, {"project", "subgraph", "get", "-p", "p"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(Messages(r.err), "Not logged in. Run `qox auth login` to log in to Trelvo QOX\n");
}

}  // namespace
}  // namespace qox::commands::project::subgraph::subgraph_test
