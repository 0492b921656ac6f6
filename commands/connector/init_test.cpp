// `connector init` in-process, in a project whose context names a local env
// file; the control plane and the package storage on loopback fakes.
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/error/error.h"
#include "pkg/settings/settings.h"
#include "tests/support/fake_connector_hub.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/in_process.h"

namespace qox::commands::connector::init_test {
namespace {

using namespace qox::testing;

// A gzipped tar with the metadata file and a Dockerfile, the form the fake hub serves as a
// package.
std::string Package(const std::string& metadata) {
  return MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml", .content = metadata},
                    {.name = ".trelvo-connector/Dockerfile", .content = "FROM x\n"}});
}

class ConnectorInit : public ::testing::Test {
 protected:
  // Each test gets a fresh sandbox: update notices off, a fake control plane listing two
  // connectors, fake storage serving their packages, a login, an app project and an empty .env.
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    cp.OnData("GetAllAvailableConnectors", FakeConnectorHub::ListAnswer({{"trelvo", "postgres", "v1.4.2"},
                                                                         {"trelvo", "prebuilt", "v1.0.0"}}));
    cp.Start();
    box.env.merge(cp.Env());
    // The postgres package declares one variable with a default and a documentation page, so its
    // hint replaces the native tooling one.
    hub.AddPackage("trelvo", "postgres", "v1.4.2",
                   Package("supportedEnvironmentVariables:\n  - {name: CONNECTION_URI, description: d, "
                           "defaultValue: 'postgresql://db'}\n"
                           "documentationPage: https://docs.example.test/pg\n"));
    // This package claims a prebuilt image but names none, which Init refuses.
    hub.AddPackage("trelvo", "prebuilt", "v1.0.0", Package("packagingDefinition:\n  type: PrebuiltDockerImage\n"));
    hub.Start();
    box.env.merge(hub.Env());
    // The login is needed because PreRunE checks it before the run.
    CallResult login = Call(box, {"auth", "login", "--pat", "tok-1"});
    ASSERT_FALSE(login.error) << login.err;
    WriteAppProject(box);
    box.WriteFile(".env", "");
  }
  // Nothing was asked of the control plane's hub list or the storage.
  void ExpectNothingFetched() {
    EXPECT_TRUE(cp.Requests("GetAllAvailableConnectors").empty());
    EXPECT_TRUE(hub.Requests().empty());
  }

  Sandbox box;
  FakeControlPlane cp;
  FakeConnectorHub hub{settings::kConnectorDefinitionBucket};
};

TEST_F(ConnectorInit, RefusalsBeforeAnythingIsFetched) {
  // This file makes the target directory non-empty for the first case.
  box.WriteFile("app/connector/mydb/.hidden", "");
  struct Case {
    std::vector<std::string> args;
    std::string want;
    bool fromRun = false;  // the run's failure: wrapped in the run's op (inside the root's)
  };
  // The three cases without fromRun fail before RunE, in the argument or flag checks.
  Case cases[] = {
      {{"mydb", "--hub-connector", "trelvo/postgres"}, "directory \"app/connector/mydb\" is not empty", true},
      {{"mydb", "--hub-connector", "trelvo/postgres", "--configure-port", "80a"},
       "Invalid port \"80a\": expected a number from 1 to 65535", true},
      {{"mydb", "--hub-connector", "trelvo/postgres", "--configure-port", "70000"},
       "Invalid port \"70000\": expected a number from 1 to 65535", true},
      {{"mydb"},
       "Either use -i flag or provide --hub-connector flag; usage: \"qox connector init -i\" OR \"qox connector init "
       "<connector-name> --hub-connector <connector-type>\""},
      {{"a", "b", "--hub-connector", "trelvo/postgres"}, "Expected 1 argument \"connector-name\""},
      {{"other", "--ci", "--subgraph", "app/subgraph.yaml", "--hub-connector", "trelvo/postgres"},
       "target env file not specified", true},
      {{"1bad", "--hub-connector", "trelvo/postgres"}, "\"1bad\" is not a valid name.", true},
      {{"x", "--dir", "d", "--subgraph", "app/subgraph.yaml", "--hub-connector", "trelvo/postgres"}, "if any flags in the group [subgraph dir] are set none of the others can be"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"connector", "init"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CallResult r = Call(box, args);
    ASSERT_TRUE(r.error) << c.args[0];
    EXPECT_TRUE(Has(r.error.Message(), c.want)) << r.error.Message();
    // Failures from runInit carry the root's op followed by the RunE op.
    if (c.fromRun) {
      EXPECT_EQ(interror::Ops(r.error), (std::vector<std::string>{"commands.Execute", "command: qox connector init.RunE"}))
          << c.want;
    }
  }
  // No case reached the hub list or the package storage, and none wrote to .env.
  ExpectNothingFetched();
  EXPECT_EQ(box.ReadFile(".env"), "");
}

// With --dir the connector is written outside the app's subgraph. Env names take the name in
// capitals as a prefix, no metadata file or top-level compose.yaml appears, and the hint points at
// the config file.
TEST_F(ConnectorInit, DirectoryOutsideASubgraph) {
  CallResult r = Call(box, {"connector", "init", "mydb", "--dir", "./standalone", "--hub-connector", "trelvo/postgres",
                            "--target-env-file", ".env"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(box.ReadFile("standalone/connector.yaml"),
            "kind: Connector\nversion: v2\ndefinition:\n  name: mydb\n  source: trelvo/postgres:v1.4.2\n  context: .\n"
            "  envMapping:\n    CONNECTION_URI:\n      fromEnv: MYDB_CONNECTION_URI\n"
            "    OTEL_EXPORTER_OTLP_ENDPOINT:\n      fromEnv: MYDB_OTEL_EXPORTER_OTLP_ENDPOINT\n"
            "    OTEL_SERVICE_NAME:\n      fromEnv: MYDB_OTEL_SERVICE_NAME\n"
            "    TRELVO_SERVICE_TOKEN_SECRET:\n      fromEnv: MYDB_TRELVO_SERVICE_TOKEN_SECRET\n");
  EXPECT_TRUE(box.ReadFile("standalone/compose.yaml").starts_with("services:\n  mydb:\n"));
  EXPECT_TRUE(Has(box.ReadFile(".env"), "MYDB_OTEL_SERVICE_NAME=\"mydb\""));
  EXPECT_FALSE(fs::exists(box.At("app/metadata/mydb.vqd")));
  EXPECT_FALSE(fs::exists(box.At("compose.yaml")));
  // The log line appears in r.err with its quotes escaped.
  EXPECT_TRUE(Has(r.err, "Connector \\\"mydb\\\" initialized in directory \\\"./standalone\\\" successfully")) << r.err;
  EXPECT_TRUE(Has(r.err, "HINT Check the connector information at https://docs.example.test/pg for details on running "
                         "the Connector.\nHINT Introspect data source: qox connector introspect --connector "
                         "standalone/connector.yaml\n"))
      << r.err;
}

// A relative --add-to-compose-file is resolved against the working directory and gets an include
// entry for the new compose file; --no-link leaves no metadata file.
TEST_F(ConnectorInit, ParentComposeInclude) {
  box.WriteFile("compose.yaml", "services: {}\n");
  CallResult r = Call(box, {"connector", "init", "mydb", "--hub-connector", "trelvo/postgres", "--add-to-compose-file",
                            "compose.yaml", "--no-link"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(box.ReadFile("compose.yaml"), "services: {}\ninclude:\n  - path: app/connector/mydb/compose.yaml\n");
  EXPECT_FALSE(fs::exists(box.At("app/metadata/mydb.vqd")));
  EXPECT_TRUE(Has(r.err, "Introspect data source: qox connector introspect --connector app/connector/mydb/connector.yaml"))
      << r.err;

  // An include written as a map rather than a list is refused, and the file stays as it was.
  box.WriteFile("compose.yaml", "include:\n  path: x\n");
  CallResult refused = Call(box, {"connector", "init", "second", "--hub-connector", "trelvo/postgres",
                                  "--add-to-compose-file", "compose.yaml"});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error.Message(), "Failed: unable to include compose file to \"" + box.At("compose.yaml").string() +
                                         "\": invalid docker compose 'include' in file \"" +
                                         box.At("compose.yaml").string() + "\"");
  EXPECT_EQ(box.ReadFile("compose.yaml"), "include:\n  path: x\n");
}

// A failed Init leaves neither a connector directory nor any change to .env.
TEST_F(ConnectorInit, PrebuiltImageWithoutImageWritesNothing) {
  CallResult r = Call(box, {"connector", "init", "pre", "--hub-connector", "trelvo/prebuilt"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(),
            "Failed: connector \"trelvo/prebuilt:v1.0.0\" has packaging type \"PrebuiltDockerImage\" without a dockerImage");
  EXPECT_FALSE(fs::exists(box.At("app/connector/pre")));
  EXPECT_EQ(box.ReadFile(".env"), "");
}

}  // namespace
}  // namespace qox::commands::connector::init_test
