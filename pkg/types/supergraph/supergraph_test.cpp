/*
 * Checks the scaffold output of the supergraph and project files against golden text. Also checks
 * that reading accepts a missing subgraphs list and a version other than v2, and that the old v1
 * form decodes with its globals and a subgraph map keyed by name.
 */
#include "pkg/types/supergraph/supergraph.h"

#include <gtest/gtest.h>

#include "pkg/types/supergraph/v1/v1.h"
#include "pkg/types/trelvo/trelvo.h"
#include "pkg/types/yaml.h"
#include "tests/support/harness.h"

namespace qox::types::supergraph::supergraph_test {
namespace {

TEST(SupergraphDocument, ScaffoldGoldens) {
  testing::TempDir dir;
  std::string path = (dir.path() / kFileName).string();
  ASSERT_FALSE(WriteSupergraph(path, SrcInfoVal(NewSupergraph())));
  EXPECT_EQ(testing::ReadAll(path),
            "kind: Supergraph\n"
            "version: v2\n"
            "definition:\n"
            "  subgraphs: []\n");
  // The backslash in the given path comes out as "/" in the single list item.
  EXPECT_EQ(types::MarshalYAML(NewSupergraph("globals\\subgraph.yaml")).value(),
            "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - globals/subgraph.yaml\n");

  // The project file is written beside the supergraph file, and the new project config holds only
  // its version.
  std::string project = (dir.path() / trelvo::kProjectFileName).string();
  ASSERT_FALSE(trelvo::WriteProjectConfig(project, trelvo::NewProjectConfig()));
  EXPECT_EQ(testing::ReadAll(project), "version: v3\n");
}

TEST(SupergraphDocument, SubgraphsRead) {
  Supergraph missing;
  // An empty definition reads as an empty subgraphs list rather than an error.
  ASSERT_FALSE(types::UnmarshalYAML("kind: Supergraph\nversion: v2\ndefinition: {}\n", missing));
  EXPECT_TRUE(missing.Definition.Val.Subgraphs.Val.empty());

  Supergraph doc;
  // The decoder accepts "v3" and keeps it as read.
  ASSERT_FALSE(types::UnmarshalYAML("kind: Supergraph\nversion: v3\ndefinition:\n  subgraphs: [a/subgraph.yaml]\n", doc));
  EXPECT_EQ(doc.Version.Val, "v3");
  ASSERT_EQ(doc.Definition.Val.Subgraphs.Val.size(), 1u);
  EXPECT_EQ(doc.Definition.Val.Subgraphs.Val[0].Val, "a/subgraph.yaml");
}

TEST(SupergraphDocument, OldForm) {
  v1::SupergraphV1 doc;
  ASSERT_FALSE(types::UnmarshalYAML(
      "kind: Supergraph\n"
      "version: v1\n"
      "definition:\n"
      "  supergraph_globals:\n"
      "    generator: {rootPath: ./globals}\n"
      "    envFile: .env.globals\n"
      "    includePaths: [globals/auth.vqd]\n"
      "  subgraphs:\n"
      "    app:\n"
      "      generator: {rootPath: app, namingConvention: graphql}\n"
      "    other:\n"
      "      generator: {rootPath: other}\n"
      "      includePaths: [other/metadata]\n",
      doc));
  const auto& def = doc.Definition.Val;
  ASSERT_TRUE(def.SupergraphGlobals);
  EXPECT_EQ(def.SupergraphGlobals->Val->Generator.Val.RootPath.Val, "./globals");
  ASSERT_TRUE(def.Subgraphs);
  // Find looks up a subgraph by its map key, and the test asserts the result is not null before
  // using it.
  const auto* app = def.Subgraphs->Val->Find("app");
  ASSERT_NE(app, nullptr);
  // "app" has no includePaths key, so it reads as an empty list.
  EXPECT_TRUE(app->IncludePaths.Val.empty());
  EXPECT_EQ(*app->Generator.Val.NamingConvention->Val, "graphql");
  EXPECT_EQ(def.Subgraphs->Val->Find("other")->IncludePaths.Val[0].Val, "other/metadata");
}

}  // namespace
}  // namespace qox::types::supergraph::supergraph_test
