/*
 * Tests the split of subgraph and connector configs that two supergraph configs share but that
 * need different env files. The fixture's supergraph.yaml and supergraph.cloud.yaml list the same
 * two subgraph configs, and the connector sits under app. The first supergraph to set an env file
 * keeps the originals. A later supergraph with another env file gets numbered copies that take the
 * originals' places in its list. Apply writes the copies and rewrites the supergraph configs, and
 * leaves files it did not plan untouched.
 */
#include "pkg/codemod/split_config_files/split.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/error/error.h"
#include "tests/support/harness.h"
#include "tests/support/project_dir.h"

namespace qox::codemod::split_config_files::split_test {
namespace {

// The fixture holds two supergraph configs, two subgraph configs, one connector with an envMapping
// and two env files. It also holds a file already at app/subgraph.cloud.yaml, so copy naming has
// to skip that name.
class Split : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown turns version checks back on, so they stay off only while this fixture's configs
    // are read.
    interror::DisableVersionChecks();
    const std::string both = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n"
                             "    - app/subgraph.other.yaml\n";
    dir.Write("supergraph.yaml", both);
    dir.Write("supergraph.cloud.yaml", both);
    const std::string sg = "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                           "  includePaths: []\n";
    dir.Write("app/subgraph.yaml", sg);
    dir.Write("app/subgraph.other.yaml", sg);
    // This occupies the first name a cloud copy of app/subgraph.yaml would take.
    dir.Write("app/subgraph.cloud.yaml", "taken\n");
    dir.Write("app/connector/pg/connector.yaml",
              "kind: Connector\nversion: v2\ndefinition:\n  name: pg\n  source: trelvo/x:v1\n  context: .\n"
              "  envMapping:\n    A:\n      fromEnv: B\n");
    // Both env files are empty; the test only tells them apart by path.
    for (const char* f : {"app/.env", "app/.env.cloud"}) dir.Write(f, "");
  }
  void TearDown() override { interror::EnableVersionChecks(); }

  testing::WorkingTempDir dir;
  std::ostringstream out;
  // The logger writes JSON into this string sink, so log output can be read back as text.
  std::shared_ptr<log::StringSink> logs = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(logs);
};

TEST_F(Split, CopiesGetNamesOfTheirOwnAndTakeThePlaceInTheSupergraph) {
  auto c = Change::New({dir.At("supergraph.yaml"), dir.At("supergraph.cloud.yaml")});
  ASSERT_TRUE(c) << c.error().Message();
  c->Logger = &logger;
  c->Stdout = &out;
  // Each of the two supergraphs lists two subgraph configs, so the count is 4 pairs, not 2 unique
  // paths.
  EXPECT_EQ(c->GetSubgraphs().size(), 4u);
  EXPECT_EQ(c->GetConnectorConfigs(), std::vector<std::string>{dir.At("app/connector/pg/connector.yaml")});

  const std::string env = dir.At("app/.env"), cloud = dir.At("app/.env.cloud");
  for (const char* sg : {"app/subgraph.yaml", "app/subgraph.other.yaml"}) {
    // A supergraph that is first to set a subgraph's env file has no earlier supergraph to report.
    EXPECT_EQ(c->SetSubgraphEnvFile(dir.At("supergraph.yaml"), dir.At(sg), env).EarlierSupergraph, "");
  }
  // The existing app/subgraph.cloud.yaml and the first copy's name are both passed over.
  EnvFileReport a = c->SetSubgraphEnvFile(dir.At("supergraph.cloud.yaml"), dir.At("app/subgraph.yaml"), cloud);
  EnvFileReport b = c->SetSubgraphEnvFile(dir.At("supergraph.cloud.yaml"), dir.At("app/subgraph.other.yaml"), cloud);
  // After app/subgraph.cloud.yaml is passed over, the next names are subgraph2.cloud.yaml and then
  // subgraph3.cloud.yaml.
  EXPECT_EQ(a.CopyPath, dir.At("app/subgraph2.cloud.yaml"));
  EXPECT_EQ(b.CopyPath, dir.At("app/subgraph3.cloud.yaml"));
  // The report's EnvFile is the one supergraph.yaml already set for the original, not the cloud
  // file just asked for.
  EXPECT_EQ(a.EnvFile, env);

  const std::string pg = dir.At("app/connector/pg/connector.yaml");
  // The connector's first env file needs no split; a different env file from the second supergraph
  // does.
  EXPECT_FALSE(c->SetConnectorEnvFile(dir.At("supergraph.yaml"), pg, env).MustSplit);
  EXPECT_TRUE(c->SetConnectorEnvFile(dir.At("supergraph.cloud.yaml"), pg, cloud).MustSplit);

  ASSERT_FALSE(c->Apply());
  // The cloud supergraph now lists only the copies.
  EXPECT_EQ(dir.Read("supergraph.cloud.yaml"),
            "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph2.cloud.yaml\n"
            "    - app/subgraph3.cloud.yaml\n");
  // The envFile is written relative to the subgraph config's own directory.
  EXPECT_NE(dir.Read("app/subgraph.yaml").find("  envFile: .env\n"), std::string::npos);
  EXPECT_NE(dir.Read("app/subgraph3.cloud.yaml").find("  envFile: .env.cloud\n"), std::string::npos);
  EXPECT_EQ(dir.Read("app/subgraph.cloud.yaml"), "taken\n");
  // Connector configs keep their mapping, the copy too.
  const std::string mapping = "  envMapping:\n    A:\n      fromEnv: B\n";
  // The connector's envFile is relative to app/connector/pg, so app/.env becomes ../../.env.
  EXPECT_NE(dir.Read("app/connector/pg/connector.yaml").find("  envFile: ../../.env\n"), std::string::npos);
  const std::string copy = dir.Read("app/connector/pg/connector.cloud.yaml");
  EXPECT_NE(copy.find("  envFile: ../../.env.cloud\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find(mapping), std::string::npos) << copy;
}

}  // namespace
}  // namespace qox::codemod::split_config_files::split_test
