/*
 * Tests the v1-to-v2 connector upgrade on a temporary project with one v1 subgraph config whose
 * generator root is its own directory. Run answers the continue question through a pseudo-terminal
 * and returns the upgrade's error. Messages gives the log messages in order, so a test can compare
 * the exact sequence.
 */
#include "pkg/codemod/connector_v1_to_v2/update_connector_v2.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/error/error.h"
#include "tests/support/harness.h"
#include "tests/support/project_dir.h"
#include "tests/support/pty_terminal.h"

namespace qox::codemod::connector_v1_to_v2::update_connector_v2_test {
namespace {

class UpgradeConnectors : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the project upgrade does for its steps: v1 subgraph configs read.
    interror::DisableVersionChecks();
    dir.Write("supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
    dir.Write("app/subgraph.yaml",
              "kind: Subgraph\nversion: v1\ndefinition:\n  generator:\n    rootPath: .\n  includePaths: []\n"
              "  name: app\n");
  }
  void TearDown() override { interror::EnableVersionChecks(); }
  Err Run() {
    testing::PtyTerminal pty;
    // Enter answers the question, and the tests expect the run to go on past it.
    pty.Script({{"Continue?", "\r"}});
    Err err = UpgradeConnectorToV2({.Logger = &logger,
                                    .SupergraphFiles = {dir.At("supergraph.yaml")},
                                    .WorkingDir = dir.root(),
                                    .Out = &out,
                                    .Term = pty.term()});
    pty.Finish();
    return err;
  }
  // The log messages, without the readers' own lines.
  std::string Messages() const {
    std::istringstream in(testing::Messages(logs->str()));
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("Reading ")) kept += line + "\n";
    return kept;
  }

  testing::WorkingTempDir dir;
  std::ostringstream out;
  std::shared_ptr<log::StringSink> logs = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(logs);
};

// mydb is v1 with a region env file, other is already v2, and compose.yaml is YAML but not a
// Connector. stray sits under metadata/connector, outside the one searched directory, so it is
// never visited.
TEST_F(UpgradeConnectors, WalkFindsV1ConfigsAndRegionsAreNoticed) {
  const std::string v2 = "kind: Connector\nversion: v2\ndefinition:\n  name: other\n  source: a/b:v1\n  context: .\n";
  dir.Write("app/connector/mydb/connector.yaml",
            "kind: Connector\nversion: v1\ndefinition:\n  name: mydb\n  subgraph: app\n  source: trelvo/postgres:v1\n"
            "  context: .\n  envFile: .env.local\n  regionConfiguration:\n    - region: us\n      mode: ReadWrite\n"
            "      envFile: .env.us\n");
  dir.Write("app/connector/mydb/.env.local", "URL=x\n");
  dir.Write("app/connector/mydb/compose.yaml", "services:\n  db: {}\n");
  dir.Write("app/connector/other/connector.yaml", v2);
  dir.Write("app/metadata/connector/stray/connector.yaml", "kind: Connector\nversion: v1\n");  // not searched
  ASSERT_FALSE(Run());
  // The v2 text keeps the top-level envFile, adds one envMapping entry per variable of .env.local,
  // and the region's envFile is gone.
  EXPECT_EQ(dir.Read("app/connector/mydb/connector.yaml"),
            "kind: Connector\nversion: v2\ndefinition:\n  name: mydb\n  subgraph: app\n  source: trelvo/postgres:v1\n"
            "  context: .\n  envFile: .env.local\n  envMapping:\n    URL:\n      fromEnv: URL\n"
            "  regionConfiguration:\n    - region: us\n      mode: ReadWrite\n");
  EXPECT_EQ(dir.Read("app/connector/other/connector.yaml"), v2);
  // The messages follow the walk order, then mydb's update: its env file choice, both region
  // notices, and the upgraded line. That line's own trailing "\n" gives the blank line at the end.
  EXPECT_EQ(Messages(),
            "Finding Connectors configs associated with \"app/subgraph.yaml\"...\n"
            "Found Connector config at \"app/connector/mydb/connector.yaml\"\n"
            "Skipping Connector config at \"app/connector/other/connector.yaml\" as it has version v2\n"
            "Updating Connector config: \"app/connector/mydb/connector.yaml\"\n"
            "Using env file \".env.local\" from config to generate env mapping\n"
            "Region configuration found. Add all env vars required for regions to the Connector env file and specify "
            "the mapping using the `envMapping` field in each region configuration.\n"
            "Field `envFile` is not supported in `regionConfiguration` in Connector v2\n"
            "Connector config \"app/connector/mydb/connector.yaml\" upgraded to v2\n\n");
}

// a/x.yaml sorts before mydb and has a YAML extension, so the walk tries to read the directory as
// a file and fails. The subgraph's whole search is logged as an error, and mydb is never upgraded,
// yet the run returns no error.
TEST_F(UpgradeConnectors, ADirectoryNamedLikeAYamlFileStopsTheWalkOfThatSubgraph) {
  dir.Write("app/connector/mydb/connector.yaml",
            "kind: Connector\nversion: v1\ndefinition:\n  name: mydb\n  source: s\n  context: .\n");
  std::filesystem::create_directories(dir.At("app/connector/a/x.yaml"));
  ASSERT_FALSE(Run());
  EXPECT_NE(logs->str().find("\"level\":\"error\""), std::string::npos);
  EXPECT_EQ(Messages().find("Updating Connector config"), std::string::npos) << Messages();
}

}  // namespace
}  // namespace qox::codemod::connector_v1_to_v2::update_connector_v2_test
