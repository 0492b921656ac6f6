// `connector build create` as a process: what the connector's env holds
// (connection strings, service tokens) reaches neither the trace log nor the
// usage event, though it is sent to the control plane.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/connector_project.h"
#include "tests/support/fake_collector.h"
#include "tests/support/harness.h"

namespace qox::testing::connector_build_test {
namespace {

// A project with one connector, logged in, its control plane and usage
// collector on loopback.
class ConnectorBuildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    cp.Start();
    box.env.merge(cp.Env());
    ASSERT_NO_FATAL_FAILURE(project.Init(box, cp));
    box.env.merge(collector.Env());
  }

  // The env file with the lines whose name starts with a key of values
  // replaced by that variable set to its value, and then more added.
  void SetEnv(const std::map<std::string, std::string>& values, const std::string& more = "") {
    std::string env;
    std::istringstream lines(box.ReadFile(".env"));
    for (std::string line; std::getline(lines, line);) {
      for (const auto& [name, value] : values)
        if (line.starts_with(name + "=")) line = name + "=" + value;
      env += line + "\n";
    }
    box.WriteFile(".env", env + more);
  }

  Sandbox box;
  FakeControlPlane cp;
  ConnectorProject project;
  FakeCollector collector;
};

TEST_F(ConnectorBuildProcess, EnvValuesStayOutOfTheLogAndTheUsageEvent) {
  const std::string uri = "postgresql://kavrel:Zyv-pw-4417@db.internal:5432/app";
  const std::string token = "svc-tok-9f8e7d6c5b4a";
  SetEnv({{"APP_MYDB_CONNECTION_URI", uri}, {"APP_MYDB_TRELVO_SERVICE_TOKEN_SECRET", token}});
  // The control plane names the connection string in its refusal.
  cp.On("DeployConnectorV3", CannedResponse::Errors({{.message = "cannot reach the database at " + uri}}));

  RunResult r = box.Run({"connector", "build", "create", "--connector", "app/connector/mydb/connector.yaml",
                         "--project", "p", "--env-file", ".env", "--log-level", "trace"});
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(cp.Requests("DeployConnectorV3").size(), 1u);
  const auto deploys = cp.Requests("DeployConnectorV3");
  const auto& sent = deploys[0].variables["configurations"][0]["environment_variables"];
  EXPECT_EQ(sent["CONNECTION_URI"], uri);
  EXPECT_EQ(sent["TRELVO_SERVICE_TOKEN_SECRET"], token);

  EXPECT_NE(r.err.find("mutation DeployConnectorV3"), std::string::npos) << r.err;  // the request was logged
  const std::string shown = "cannot reach the database at postgresql://kavrel:[REDACTED]@db.internal:5432/app";
  EXPECT_NE(r.err.find("Failed to build Connector: input: " + shown), std::string::npos) << r.err;
  const auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string event = events[0].dump();
  EXPECT_NE(event.find(shown), std::string::npos) << event;
  for (const std::string& value : {uri, token}) {
    EXPECT_EQ(r.err.find(value), std::string::npos) << value;
    EXPECT_EQ(event.find(value), std::string::npos) << value;
  }
}

// Only the secrets among the env file's values are hidden: passwords and
// tokens under the names people give them, a bearer token under any name and
// a connection URI's password (unencoded "#" and "@" in it) are; the
// environment's name and the database host (ordinary words) stay readable in
// the control plane's message.
TEST_F(ConnectorBuildProcess, OrdinaryEnvValuesStayReadableAndPasswordsAreHidden) {
  const std::string uri = "postgresql://kavrel:Zyv#pw@9034@localhost:5432/app";
  SetEnv({{"APP_MYDB_CONNECTION_URI", "\"" + uri + "\""}},
         "ENVIRONMENT=production\nDB_HOST=localhost\nPASSWORD=hunter2\nPGPASSWORD=pg-pw-2\nGITHUB_PAT=ghp_5eCr3t\n"
         "APP_UPSTREAM=Bearer eyJhbGciOi.J9.sig\n");
  cp.On("DeployConnectorV3",
        CannedResponse::Errors({{.message = "the production environment of localhost is locked: hunter2, pg-pw-2, "
                                            "ghp_5eCr3t and Bearer eyJhbGciOi.J9.sig refused at " + uri}}));

  RunResult r = box.Run({"connector", "build", "create", "--connector", "app/connector/mydb/connector.yaml",
                         "--project", "p", "--env-file", ".env"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string shown = "the production environment of localhost is locked: [REDACTED], [REDACTED], [REDACTED] "
                            "and Bearer [REDACTED] refused at postgresql://kavrel:[REDACTED]@localhost:5432/app";
  EXPECT_NE(Messages(r.err).find("Failed to build Connector: input: " + shown + "\n"), std::string::npos) << r.err;
  const auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string event = events[0].dump();
  EXPECT_NE(event.find(shown), std::string::npos) << event;
  for (const char* secret : {"hunter2", "pg-pw-2", "ghp_5eCr3t", "eyJhbGciOi.J9.sig", "Zyv#pw@9034"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(event.find(secret), std::string::npos) << event;
  }
}

}  // namespace
}  // namespace qox::testing::connector_build_test
