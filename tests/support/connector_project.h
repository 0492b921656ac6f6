// A project whose subgraph "app" has one connector, "mydb", made by
// `connector init` from a hub package (trelvo/postgres v1.4.2), and a control
// plane that builds it in the cloud: the build context uploaded to a loopback
// storage fake, the deployment at once successful with a read URL, a write
// URL and a schema.
//
//   Sandbox box; FakeControlPlane cp; ConnectorProject project;
//   cp.Start(); box.env.merge(cp.Env());
//   ... a token: `auth login` or TRELVO_QOX_PAT
//   project.Init(box, cp);   // ASSERT_NO_FATAL_FAILURE
//   ... EXPECT_EQ(project.storage.Puts().size(), 1u);
//
// or a fixture deriving from ConnectorProjectTest.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_connector_hub.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_upload.h"
#include "tests/support/harness.h"

namespace qox::testing {

class ConnectorProject {
 public:
  // The deployment the control plane answers with.
  inline static const std::string kBuildID = "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d";
  inline static const std::string kReadURL = "https://mydb-read.example.app";
  inline static const std::string kWriteURL = "https://mydb-write.example.app";
  inline static const std::string kAuthHeader = "Bearer fake-connector-token";  // DeployConnectorV3's by default
  // Its schema and capabilities: one collection, "users".
  inline static const std::string kSchema =
      R"({"version":"v0.1","schema":{"scalar_types":{},"object_types":{},"collections":[{"name":"users",)"
      R"("arguments":{},"type":"users","uniqueness_constraints":{},"foreign_keys":{}}],"functions":[],)"
      R"("procedures":[]},"capabilities":{"version":"0.1.6","capabilities":{"query":{},"mutation":{}}}})";

  // The control plane's answers for a cloud build of the connector (with
  // these URLs), the hub started, then WriteAppProject, an empty ".env" and
  // `connector init mydb`. Fails the test when the init fails.
  void Init(Sandbox& box, FakeControlPlane& cp);

  // The "data" of a GetConnectorDeployment answer: deployed with these URLs.
  static std::string DeploymentAnswer(const std::string& read = kReadURL, const std::string& write = kWriteURL);

  // The lines a new env file gets for a build with these URLs (no newline
  // after the last), as the link `connector init` wrote maps them.
  static std::string EnvLines(const std::string& read = kReadURL, const std::string& write = kWriteURL);

  FakeConnectorHub hub;
  FakeUploadServer storage;

  ConnectorProject();
};

// A test in that project, with a token in the environment and a cloud env
// file ".env.cloud" holding "OTHER=1" that the context does not name yet.
class ConnectorProjectTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The project context: the supergraph, the subgraph "app" and these keys
  // (each line indented by six spaces).
  void Context(const std::string& keys) const;
  // The operations asked for from the mark-th request on.
  std::vector<std::string> OpsSince(size_t mark) const;

  Sandbox box;
  FakeControlPlane cp;
  ConnectorProject project;
  std::string link;  // the link file as `connector init` wrote it
};

}  // namespace qox::testing
