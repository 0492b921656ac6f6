/*
 * Checks that subgraph and connector documents survive YAML reading and writing: the writers'
 * golden text, kept line comments, dropped undeclared keys, every shape an env mapping can take,
 * and the upgrade of old v1 forms through Cast. Each test decodes with Read, inspects the typed
 * fields, and for round trips writes to a temporary directory and compares the file's text.
 */
#include "pkg/types/subgraph/subgraph.h"

#include <gtest/gtest.h>

#include "pkg/types/connector/connector.h"
#include "pkg/types/connector/v1/v1.h"
#include "pkg/types/subgraph/v1/v1.h"
#include "pkg/types/yaml.h"
#include "tests/support/harness.h"

namespace qox::types::subgraph::subgraph_test {
namespace {

// Decodes text into a fresh T. A decode error is reported as a non-fatal failure and the value is
// returned anyway, so the checks that follow still run.
template <class T>
T Read(std::string_view text) {
  T doc;
  Err err = types::UnmarshalYAML(text, doc);
  EXPECT_FALSE(err) << err.Message();
  return doc;
}

TEST(SubgraphDocument, WriterGolden) {
  testing::TempDir dir;
  std::string path = (dir.path() / "subgraph.yaml").string();
  // NewSubgraph("app") is wrapped with SrcInfoVal because WriteSubgraph takes the outer wrapper.
  // The golden below shows it gets rootPath "." and includePaths [metadata], and has no envMapping
  // or connectors keys.
  ASSERT_FALSE(WriteSubgraph(path, SrcInfoVal(NewSubgraph("app"))));
  EXPECT_EQ(testing::ReadAll(path),
            "kind: Subgraph\n"
            "version: v2\n"
            "definition:\n"
            "  name: app\n"
            "  generator:\n"
            "    rootPath: .\n"
            "  includePaths:\n"
            "    - metadata\n");
}

TEST(SubgraphDocument, ReadWriteKeepsKindLineCommentAndMapping) {
  const char* text =
      "kind: Subgraph # the kind\n"
      "version: v2\n"
      "definition:\n"
      "  name: app\n"
      "  generator:\n"
      "    rootPath: .\n"
      "    namingConvention: graphql\n"
      "  includePaths: [metadata]\n"
      "  envMapping:\n"
      "    APP_DB_URL:\n"
      "      fromEnv: APP_DB_URL_SRC\n"
      "  connectors:\n"
      "    - path: ../db/connector.yaml\n"
      "      connectorLinkName: db\n"
      "    - path: other.yaml\n"
      "  undeclared: dropped\n";
  SrcInfo<Subgraph> doc;
  doc.Val = Read<Subgraph>(text);
  // The comment after kind is held on the field's wrapper, which is what lets the writer put it
  // back on the same line.
  EXPECT_EQ(doc.Val.Kind.LineComment, "# the kind");
  ASSERT_TRUE(doc.Val.Definition.Val.Connectors);
  // The second connector has no connectorLinkName key, so its optional stays empty and the writer
  // leaves the key out.
  EXPECT_FALSE((*doc.Val.Definition.Val.Connectors->Val)[1].Val.ConnectorLinkName);

  testing::TempDir dir;
  std::string path = (dir.path() / "subgraph.yaml").string();
  ASSERT_FALSE(WriteSubgraph(path, doc));
  // Two changes from the input are expected: the flow list [metadata] comes back in block form,
  // and the "undeclared" key is gone, since decoding drops keys the record does not declare.
  EXPECT_EQ(testing::ReadAll(path),
            "kind: Subgraph # the kind\n"
            "version: v2\n"
            "definition:\n"
            "  name: app\n"
            "  generator:\n"
            "    rootPath: .\n"
            "    namingConvention: graphql\n"
            "  includePaths:\n"
            "    - metadata\n"
            "  envMapping:\n"
            "    APP_DB_URL:\n"
            "      fromEnv: APP_DB_URL_SRC\n"
            "  connectors:\n"
            "    - path: ../db/connector.yaml\n"
            "      connectorLinkName: db\n"
            "    - path: other.yaml\n");
}

TEST(SubgraphDocument, MappingTable) {
  struct Case {
    const char* name;
    const char* definition;
    std::map<std::string, std::string> want;
  };
  // An absent key, a null value and an empty mapping all read as an empty map. An entry given as
  // {} or as null maps to "", so B and C both yield empty strings.
  const Case cases[] = {
      {"absent", "name: a\n", {}},
      {"null", "envMapping:\n", {}},
      {"empty", "envMapping: {}\n", {}},
      {"with and without fromEnv",
       "envMapping:\n  A: {fromEnv: SRC_A}\n  B: {}\n  C:\n",
       {{"A", "SRC_A"}, {"B", ""}, {"C", ""}}},
  };
  for (const auto& c : cases) {
    auto def = Read<SubgraphDefinitionV2>(c.definition);
    EXPECT_EQ(Mapping(def.EnvMapping), c.want) << c.name;
    // The env::Mapping view is reached only when both the optional and its inner value are set, so
    // the "absent" case skips it.
    if (def.EnvMapping && def.EnvMapping->Val) {
      const env::Mapping& m = *def.EnvMapping->Val;  // usable wherever an env mapping is wanted
      EXPECT_EQ(m.GetMapping(), c.want) << c.name;
    }
  }
}

TEST(SubgraphDocument, MissingIncludePathsAndOtherKinds) {
  // The reader does not check kind, so "Other" is kept as read. Missing includePaths read as an
  // empty list and a missing envMapping leaves its optional empty.
  auto doc = Read<Subgraph>("kind: Other\nversion: v2\ndefinition: {name: x}\n");
  EXPECT_EQ(doc.Kind.Val, "Other");
  EXPECT_TRUE(doc.Definition.Val.IncludePaths.Val.empty());
  EXPECT_FALSE(doc.Definition.Val.EnvMapping);
}

TEST(SubgraphDocument, OldFormConvertsByJSON) {
  auto old = Read<v1::SubgraphV1>(
      "kind: Subgraph\nversion: v1\ndefinition:\n  generator: {rootPath: app, graphqlTypeNamePrefix: App_}\n"
      "  envFile: .env.app\n  includePaths: [metadata]\n  name: app\n");
  EXPECT_EQ(old.Definition.Val.Name.Val, "app");
  // Written back in the v1 field order, with name last, as SubgraphDefinitionV1::Fields declares
  // it.
  EXPECT_EQ(types::MarshalYAML(old).value(),
            "kind: Subgraph\nversion: v1\ndefinition:\n  generator:\n    rootPath: app\n    graphqlTypeNamePrefix: App_\n"
            "  envFile: .env.app\n  includePaths:\n    - metadata\n  name: app\n");
  // The result is checked for truth before use. Name, graphqlTypeNamePrefix and envFile are
  // expected to carry over to the current form.
  auto cur = Cast<Subgraph>(old);
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->Definition.Val.Name.Val, "app");
  EXPECT_EQ(*cur->Definition.Val.Generator.Val.GraphqlTypeNamePrefix->Val, "App_");
  EXPECT_EQ(*cur->Definition.Val.EnvFile->Val, ".env.app");
}

TEST(ConnectorDocument, WriterGoldens) {
  connector::HubConnector hub{"trelvo", "postgres", "v1.2.0"};
  // The hub connector's three parts are written as source "trelvo/postgres:v1.2.0". With no
  // subgraph and no mapping, both keys are omitted. The second call adds "subgraph: app" before
  // source, and an envMapping pairing DB_URL with fromEnv APP_DB_URL.
  EXPECT_EQ(types::MarshalYAML(connector::NewConnector("db", std::nullopt, hub, {})).value(),
            "kind: Connector\n"
            "version: v2\n"
            "definition:\n"
            "  name: db\n"
            "  source: trelvo/postgres:v1.2.0\n"
            "  context: .\n");
  EXPECT_EQ(types::MarshalYAML(connector::NewConnector("db", "app", hub, {{"DB_URL", "APP_DB_URL"}})).value(),
            "kind: Connector\n"
            "version: v2\n"
            "definition:\n"
            "  name: db\n"
            "  subgraph: app\n"
            "  source: trelvo/postgres:v1.2.0\n"
            "  context: .\n"
            "  envMapping:\n"
            "    DB_URL:\n"
            "      fromEnv: APP_DB_URL\n");
}

TEST(ConnectorDocument, RegionsAndOldForm) {
  auto doc = Read<connector::Connector>(
      "kind: Connector\nversion: v2\ndefinition:\n  name: db\n  source: a/b:v1\n  context: .\n"
      "  regionConfiguration:\n    - region: us-east\n      mode: ReadWrite\n      envMapping: {X: {fromEnv: Y}}\n");
  const auto& regions = *doc.Definition.Val.RegionConfiguration->Val;
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].Val.Mode.Val, "ReadWrite");
  // A region's envMapping {X: {fromEnv: Y}} flattens to {X: Y}. The top-level mapping is absent,
  // so it flattens to an empty map.
  EXPECT_EQ(connector::Mapping(regions[0].Val.EnvMapping), (std::map<std::string, std::string>{{"X", "Y"}}));
  EXPECT_TRUE(connector::Mapping(doc.Definition.Val.EnvMapping).empty());

  auto old = Read<connector::v1::ConnectorV1>(
      "kind: Connector\nversion: v1\ndefinition:\n  name: db\n  source: a/b:v1\n  context: .\n"
      "  regionConfiguration:\n    - {region: eu, mode: ReadOnly, envFile: .env.eu}\n");
  // Upgrading the v1 connector keeps each region's name.
  auto cur = Cast<connector::Connector>(old);
  ASSERT_TRUE(cur);
  const auto& curRegions = *cur->Definition.Val.RegionConfiguration->Val;
  EXPECT_EQ(curRegions[0].Val.Region.Val, "eu");
  EXPECT_FALSE(curRegions[0].Val.EnvMapping);  // the region's env file does not carry over
}

}  // namespace
}  // namespace qox::types::subgraph::subgraph_test
