/*
 * Sets up the connector project. ConnectorProject registers the control plane's answers, packages
 * and starts the hub, writes the app project and runs connector init. ConnectorProjectTest wraps
 * that in a gtest fixture whose SetUp starts the control plane and merges its environment before
 * Init, whose init run takes box.env.
 */
#include "tests/support/connector_project.h"

#include <gtest/gtest.h>

#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/in_process.h"

namespace qox::testing {

ConnectorProject::ConnectorProject() : hub(settings::kConnectorDefinitionBucket) {}

std::string ConnectorProject::DeploymentAnswer(const std::string& read, const std::string& write) {
  // The schema is spliced in as raw JSON, not a quoted string, and the URLs are pasted in as
  // given, without escaping.
  return R"({"connector_deployment_by_pk":{"id":")" + kBuildID +
         R"(","created_at":"2024-03-05T14:07:00Z","status":"deploy_success",)"
         R"("urls":{"read":")" + read + R"(","write":")" + write + R"("},"schema":)" + kSchema + "}}";
}

std::string ConnectorProject::EnvLines(const std::string& read, const std::string& write) {
  // Keys come in alphabetical order, each value in double quotes, joined by newlines with none
  // after the write URL.
  return "APP_MYDB_AUTHORIZATION_HEADER=\"" + kAuthHeader + "\"\nAPP_MYDB_READ_URL=\"" + read +
         "\"\nAPP_MYDB_WRITE_URL=\"" + write + "\"";
}

void ConnectorProject::Init(Sandbox& box, FakeControlPlane& cp) {
  cp.OnData("GetAllAvailableConnectors", FakeConnectorHub::ListAnswer({{"trelvo", "postgres", "v1.4.2"}}));
  cp.OnData("GetFileUploadURLV2", storage.SlotAnswer("/upload/ctx.tar.gz"));
  cp.OnData("GetConnectorDeployment", DeploymentAnswer());
  hub.AddPackage("trelvo", "postgres", "v1.4.2",
                 MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml",
                             .content = "supportedEnvironmentVariables:\n  - {name: CONNECTION_URI, description: d, "
                                        "defaultValue: 'postgresql://db'}\n"},
                            {.name = ".trelvo-connector/Dockerfile", .content = "FROM x\n"}}));
  // The hub is started before its Env goes into box.env, and both happen before the init run,
  // which uses box.env.
  hub.Start();
  box.env.merge(hub.Env());
  WriteAppProject(box);
  box.WriteFile(".env", "");
  CallResult init = Call(box, {"connector", "init", "mydb", "--hub-connector", "trelvo/postgres"});
  // ASSERT_FALSE only returns from Init, so SetUp wraps the call in ASSERT_NO_FATAL_FAILURE to
  // stop the test.
  ASSERT_FALSE(init.error) << init.err;
}

void ConnectorProjectTest::SetUp() {
  box.env["TRELVO_QOX_PAT"] = "build-token-1234";
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  cp.Start();
  box.env.merge(cp.Env());
  ASSERT_NO_FATAL_FAILURE(project.Init(box, cp));
  box.WriteFile(".env.cloud", "OTHER=1\n");
  // link keeps the link file as it stood right after init, so tests can compare later changes
  // against it.
  link = box.ReadFile("app/metadata/mydb.vqd");
}

void ConnectorProjectTest::Context(const std::string& keys) const {
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                "      supergraph: ../supergraph.yaml\n      subgraph: ../app/subgraph.yaml\n" +
                    keys);
}

std::vector<std::string> ConnectorProjectTest::OpsSince(size_t mark) const {
  std::vector<std::string> ops;
  auto reqs = cp.Requests();
  // A mark at or past the request count gives an empty list.
  for (size_t i = mark; i < reqs.size(); ++i) ops.push_back(reqs[i].operationName);
  return ops;
}

}  // namespace qox::testing
