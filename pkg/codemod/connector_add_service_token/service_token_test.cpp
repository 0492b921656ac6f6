/*
 * Tests the service-token codemod against a small project on disk: a local and a cloud supergraph
 * config that each reach a subgraph named app, two DataConnectorLinks in metadata files, and two
 * connector configs. The fixture builds a Change whose token source counts up, so the written
 * tokens are predictable ("tok1", "tok2", ...). One test traces a whole Apply and checks every
 * file it touches. The other makes Apply's checks fail and checks that no file changed.
 */
#include "pkg/codemod/connector_add_service_token/service_token.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "pkg/error/error.h"
#include "tests/support/harness.h"
#include "tests/support/project_dir.h"

namespace qox::codemod::connector_add_service_token::service_token_test {
namespace {

// getNonConflictingName upper-cases first. "app_y" is free, so it returns "APP_Y". For "app_x",
// both "APP_X" and "APP_X_1" are taken, so it counts up to "APP_X_2".
TEST(NonConflictingName, UpperCasesThenCountsUp) {
  std::set<std::string> taken = {"APP_X", "APP_X_1"};
  auto in = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(getNonConflictingName("app_y", in), "APP_Y");
  EXPECT_EQ(getNonConflictingName("app_x", in), "APP_X_2");
}

// A DataConnectorLink with one %s for its definition name and no headers block, so a headers block
// found after Apply was written by it.
constexpr const char* kLink =
    "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: %s\n  url:\n    singleUrl:\n"
    "      valueFromEnv: APP_READ_URL\n  schema:\n    version: v0.1\n    schema:\n      scalar_types: {}\n"
    "      object_types: {}\n      collections: []\n      functions: []\n      procedures: []\n"
    "    capabilities:\n      version: 0.1.6\n      capabilities:\n        query: {}\n        mutation: {}\n";

class Token : public ::testing::Test {
 protected:
  // The subgraph config already maps APP_PG_AUTHORIZATION_HEADER, and the subgraph env file
  // already holds APP_PG_AUTHORIZATION_HEADER_1, so the names Apply picks must step past both.
  // pg.vqd puts a Model before the link to check that the other documents in that file survive the
  // rewrite.
  void SetUp() override {
    // Turned back on in TearDown, so the switch stays within each test.
    interror::DisableVersionChecks();
    dir.Write("supergraph.local.yaml",
              "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
    dir.Write("supergraph.cloud.yaml",
              "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.cloud.yaml\n");
    // Both subgraph configs get the same text, so the test can check that the mapping also lands
    // in the cloud copy.
    const std::string sg =
        "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
        "  includePaths:\n    - metadata\n  envMapping:\n    APP_PG_AUTHORIZATION_HEADER:\n      fromEnv: X\n";
    dir.Write("app/subgraph.yaml", sg);
    dir.Write("app/subgraph.cloud.yaml", sg);
    dir.Write("app/metadata/pg.vqd", std::string("kind: Model\nversion: v1\ndefinition:\n  name: m\n---\n") +
                                         Sprintf(kLink, "pg"));
    dir.Write("app/metadata/mongo.vqd", Sprintf(kLink, "mongo"));
    const std::string conn =
        "kind: Connector\nversion: v2\ndefinition:\n  name: %s\n  source: trelvo/x:v1\n  context: .\n";
    dir.Write("app/connector/pg/connector.yaml", Sprintf(conn, "pg"));
    dir.Write("app/connector/mongo/connector.yaml", Sprintf(conn, "mongo"));
    dir.Write("app/.env.local", "APP_PG_AUTHORIZATION_HEADER_1=taken\n");
    dir.Write("app/connector/pg/.env", "A=1\n");
  }
  void TearDown() override { interror::EnableVersionChecks(); }

  Result<Change> Make() {
    // The local supergraph config is both the one read and a member of the full list, so the cloud
    // config's subgraph is reached too.
    auto c = Change::New(dir.At("supergraph.local.yaml"), {dir.At("supergraph.local.yaml"), dir.At("supergraph.cloud.yaml")});
    if (c) {
      c->Logger = &logger;
      c->Out = &out;
      // The init-captured counter starts at zero for each Make, so the first token of every Change
      // is "tok1".
      c->GenerateToken = [n = 0]() mutable -> Result<std::string> { return "tok" + std::to_string(++n); };
    }
    return c;
  }

  testing::WorkingTempDir dir;
  std::ostringstream out;
  // Captures the JSON log output, so a test can check that the token never appears in it.
  std::shared_ptr<log::StringSink> logs = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(logs);
};

TEST_F(Token, WritesTokenHeaderAndMappingsWithFreeNames) {
  auto c = Make();
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(c->NeedsChange());
  // The directories come back sorted by name, so mongo comes before pg.
  EXPECT_EQ(c->GetAllConnectorDirs().value(),
            (std::vector<std::string>{dir.At("app/connector/mongo"), dir.At("app/connector/pg")}));
  const std::string pg = dir.At("app/connector/pg/connector.yaml");
  ASSERT_FALSE(c->AddLocalConnectorFile(pg));
  // With nothing chosen yet, both links are offered. The one named like the connector's definition
  // name "pg" comes first.
  auto suggested = c->GetSuggestedConnectorLinks({}, pg);
  ASSERT_EQ(suggested.size(), 2u);
  EXPECT_EQ(suggested[0], (LinkChoice{"pg", "app"}));  // named like the connector first

  // Only pg is linked. mongo is neither added nor linked, so its link file must stay byte for byte
  // the same.
  Err err = c->Apply({{pg, {"pg", "app"}}}, {{pg, dir.At("app/connector/pg/.env")}},
                     {{dir.At("app/subgraph.yaml"), dir.At("app/.env.local")}});
  ASSERT_FALSE(err) << err.Message();
  // The connector env file keeps its old line and gains the token, quoted, under kTokenVar.
  EXPECT_EQ(dir.Read("app/connector/pg/.env"), "A=1\nTRELVO_SERVICE_TOKEN_SECRET=\"tok1\"\n");
  // The mapping key is free in the subgraph config; the env-file name in the env file.
  EXPECT_EQ(dir.Read("app/.env.local"),
            "APP_PG_AUTHORIZATION_HEADER_1=taken\nAPP_PG_AUTHORIZATION_HEADER_1_1=\"Bearer tok1\"\n");
  // APP_PG_AUTHORIZATION_HEADER is taken in the subgraph config, so the mapping key becomes ..._1.
  // That name is taken in the env file, so the env-file variable becomes ..._1_1.
  const std::string mapped =
      "  envMapping:\n    APP_PG_AUTHORIZATION_HEADER:\n      fromEnv: X\n    APP_PG_AUTHORIZATION_HEADER_1:\n"
      "      fromEnv: APP_PG_AUTHORIZATION_HEADER_1_1\n";
  EXPECT_NE(dir.Read("app/subgraph.yaml").find(mapped), std::string::npos) << dir.Read("app/subgraph.yaml");
  EXPECT_NE(dir.Read("app/subgraph.cloud.yaml").find(mapped), std::string::npos) << dir.Read("app/subgraph.cloud.yaml");
  // The connector config maps kTokenVar to an env-file variable of the same name.
  EXPECT_NE(dir.Read("app/connector/pg/connector.yaml")
                .find("  envMapping:\n    TRELVO_SERVICE_TOKEN_SECRET:\n      fromEnv: TRELVO_SERVICE_TOKEN_SECRET\n"),
            std::string::npos);
  const std::string link = dir.Read("app/metadata/pg.vqd");
  // rfind with position 0 matches only at the start, so this checks that the Model document is
  // still the file's prefix.
  EXPECT_EQ(link.rfind("kind: Model\nversion: v1\ndefinition:\n  name: m\n---\n", 0), 0u) << link;
  EXPECT_NE(link.find("  headers:\n    Authorization:\n      valueFromEnv: APP_PG_AUTHORIZATION_HEADER_1\n"),
            std::string::npos)
      << link;
  EXPECT_EQ(dir.Read("app/metadata/mongo.vqd"), Sprintf(kLink, "mongo"));
  // The generated token must not reach the logs.
  EXPECT_EQ(logs->str().find("tok1"), std::string::npos);
}

// Each case builds a fresh Change and links both connectors. Apply must fail with the case's
// message, while the pg env file and mongo's link file keep their original text, showing that the
// checks come before any write. In the first case, both connectors would add kTokenVar to one env
// file. In the second, the subgraph config would receive a value with no env file chosen for it.
TEST_F(Token, NothingIsWrittenWhenAnApplyCheckFails) {
  const std::string pg = dir.At("app/connector/pg/connector.yaml");
  const std::string mongo = dir.At("app/connector/mongo/connector.yaml");
  const std::string shared = dir.At("app/connector/pg/.env");
  struct Case {
    std::string name;
    std::map<std::string, std::string> connectorEnv, subgraphEnv;
    std::string message;
  };
  for (const Case& k : std::vector<Case>{
           {"shared env file",
            {{pg, shared}, {mongo, shared}},
            {{dir.At("app/subgraph.yaml"), dir.At("app/.env.local")}},
            Sprintf("environment variable %q already exists in %q", "TRELVO_SERVICE_TOKEN_SECRET", shared)},
           {"skipped subgraph env file",
            {{pg, shared}, {mongo, dir.At("app/.env.local")}},
            {},
            "no env file chosen for \"app/subgraph.yaml\"; the token cannot be stored"}}) {
    auto c = Make();
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_FALSE(c->AddLocalConnectorFile(pg));
    ASSERT_FALSE(c->AddLocalConnectorFile(mongo));
    Err err = c->Apply({{pg, {"pg", "app"}}, {mongo, {"mongo", "app"}}}, k.connectorEnv, k.subgraphEnv);
    ASSERT_TRUE(err) << k.name;
    EXPECT_EQ(err.Message(), k.message) << k.name;
    EXPECT_EQ(dir.Read("app/connector/pg/.env"), "A=1\n") << k.name;
    EXPECT_EQ(dir.Read("app/metadata/mongo.vqd"), Sprintf(kLink, "mongo")) << k.name;
  }
}

}  // namespace
}  // namespace qox::codemod::connector_add_service_token::service_token_test
