/*
 * Tests connector environment resolution and DataConnectorLink lookup against files written into a
 * temporary working directory. The first test covers precedence across defaults, the connector env
 * file, user env files and explicit values. It also covers the warning for a missing mapped
 * source, per-region mapping, the unmapped merge, and failure on a missing env file. The second
 * test covers finding a link by name and the error when no link matches.
 */
#include "pkg/connector/env.h"

#include <gtest/gtest.h>

#include "pkg/error/error.h"
#include "pkg/types/yaml.h"
#include "tests/support/project_dir.h"

namespace qox::connector::env_test {
namespace {

using testing::WorkingTempDir;

types::connector::ConnectorDefinitionV2 Definition(const std::string& yamlText) {
  types::connector::Connector doc;
  // A parse error fails the test but still returns whatever definition was filled in.
  EXPECT_FALSE(types::UnmarshalYAML(yamlText, doc));
  return doc.Definition.Val;
}

TEST(ConnectorEnv, PrecedenceMappingAndRegions) {
  WorkingTempDir dir;
  dir.Write("c/.env.connector", "A=connector\nB=connector\nC=connector\nD=connector\n");
  dir.Write("one.env", "B=one\nC=one\n");
  dir.Write("two.env", "C=two\n");
  const std::string path = dir.At("c/connector.yaml");
  auto def = Definition(
      "kind: Connector\nversion: v2\ndefinition:\n  name: db\n  source: a/b:v1\n  context: .\n"
      "  envFile: /.env.connector\n"  // joined under the file's directory all the same
      "  envMapping:\n"
      "    T_A: {fromEnv: A}\n    T_B: {fromEnv: B}\n    T_C: {fromEnv: C}\n    T_D: {fromEnv: D}\n"
      "    T_E: {fromEnv: E}\n    T_DEF: {fromEnv: DEF}\n    T_MISSING: {fromEnv: NOPE}\n"
      "  regionConfiguration:\n"
      "    - {region: us, mode: ReadOnly, envMapping: {R: {fromEnv: C}}}\n"
      "    - {region: eu, mode: ReadOnly}\n");
  auto sink = std::make_shared<log::StringSink>();
  // Traced per source: A is "default" but the connector file wins; B ends "one"; C ends "two"; D's
  // file value loses to the flag; E exists only as a flag; DEF exists only as a default. NOPE
  // exists nowhere, so T_MISSING is dropped.
  auto envs = GetConnectorEnvs(path, env::EnvMap{{"A", "default"}, {"DEF", "default"}}, {{"D", "flag"}, {"E", "flag"}},
                               {dir.At("one.env"), dir.At("two.env")}, log::Logger::Json(sink), def);
  ASSERT_TRUE(envs) << envs.error().Message();
  EXPECT_EQ(envs->Base, (env::EnvMap{{"T_A", "connector"},
                                     {"T_B", "one"},
                                     {"T_C", "two"},
                                     {"T_D", "flag"},
                                     {"T_E", "flag"},
                                     {"T_DEF", "default"}}));
  // The JSON sink escapes the quotes that Sprintf's %q puts around the name.
  EXPECT_NE(sink->str().find(R"(env var \"NOPE\" is not provided)"), std::string::npos) << sink->str();
  ASSERT_EQ(envs->Regions.size(), 2u);
  EXPECT_EQ(envs->Regions[0].Name, "us");
  EXPECT_EQ(envs->Regions[0].Env, (env::EnvMap{{"R", "two"}}));
  EXPECT_EQ(envs->Regions[1].Name, "eu");
  EXPECT_TRUE(envs->Regions[1].Env.empty());

  // Entries for the tooling; the unmapped merge for the compose run.
  auto entries = GetConnectorConfigEnvironmentVariable(path, {}, {}, log::Logger(), def);
  ASSERT_TRUE(entries);
  // With no user files or values, only the connector file's A to D supply sources. T_E, T_DEF and
  // T_MISSING are left out.
  EXPECT_EQ(*entries, (std::vector<std::string>{"T_A=connector", "T_B=connector", "T_C=connector", "T_D=connector"}));
  configdoc::ConnectorDoc doc;
  doc.Val.Definition.Val = def;
  doc.FilePath = path;
  auto merged = getMergedEnvs({{"X", "1"}}, {dir.At("two.env")}, doc);
  ASSERT_TRUE(merged);
  // The merge is unmapped and has no defaults: two.env overrides C, and X comes only from the
  // explicit values.
  EXPECT_EQ(*merged, (std::vector<std::string>{"A=connector", "B=connector", "C=two", "D=connector", "X=1"}));

  // Without a mapping nothing is mapped; a missing source file fails.
  auto bare = Definition("kind: Connector\nversion: v2\ndefinition:\n  name: db\n  source: a/b:v1\n  context: .\n");
  // The bare definition has no envMapping and no regions, so the supplied A reaches nothing.
  auto none = GetConnectorEnvs(path, std::nullopt, {{"A", "x"}}, {}, log::Logger(), bare);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Base.empty());
  EXPECT_TRUE(none->Regions.empty());
  auto failed = GetConnectorConfigEnvironmentVariable(path, {}, {dir.At("gone.env")}, log::Logger(), bare);
  ASSERT_FALSE(failed);
  // The wrapper prefix from GetConnectorConfigEnvironmentVariable is followed by the merge's own
  // message for the unreadable file.
  EXPECT_TRUE(failed.error().Message().starts_with("read connector envs: read env file ")) << failed.error().Message();
}

TEST(ConnectorEnv, LinkLookup) {
  WorkingTempDir dir;
  dir.Write("app/subgraph.yaml",
            "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
            "  includePaths:\n    - metadata\n");
  // The first link has no definition and the second is named "other", so the lookup must pass over
  // both to reach "mydb".
  dir.Write("app/metadata/links.vqd",
            "kind: DataConnectorLink\nversion: v1\n---\n"
            "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: other\n---\n"
            "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n  url:\n    singleUrl:\n"
            "      value: http://x\n");
  auto [sg, err] = configdoc::ReadSubgraph(dir.At("app/subgraph.yaml"));
  ASSERT_TRUE(sg) << err.Message();
  auto found = GetConnectorLinkObj("mydb", *sg);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Val.Kind.Val, "DataConnectorLink");
  auto missing = GetConnectorLinkObj("nope", *sg);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Unable to find DataConnectorLink \"nope\" in subgraph \"app\"");
}

}  // namespace
}  // namespace qox::connector::env_test
