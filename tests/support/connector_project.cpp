#include "tests/support/connector_project.h"

#include <gtest/gtest.h>

#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/in_process.h"

namespace qox::testing {

ConnectorProject::ConnectorProject() : hub(settings::kConnectorDefinitionBucket) {}

std::string ConnectorProject::DeploymentAnswer(const std::string& read, const std::string& write) {
  return R"({"connector_deployment_by_pk":{"id":")" + kBuildID +
         R"(","created_at":"2024-03-05T14:07:00Z","status":"deploy_success",)"
         R"("urls":{"read":")" + read + R"(","write":")" + write + R"("},"schema":)" + kSchema + "}}";
}

std::string ConnectorProject::EnvLines(const std::string& read, const std::string& write) {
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
  hub.Start();
  box.env.merge(hub.Env());
  WriteAppProject(box);
  box.WriteFile(".env", "");
  CallResult init = Call(box, {"connector", "init", "mydb", "--hub-connector", "trelvo/postgres"});
  ASSERT_FALSE(init.error) << init.err;
}

}  // namespace qox::testing
