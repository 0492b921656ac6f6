/*
 * Plans v1 supergraph configs in a temporary project and checks the planned paths, the new
 * supergraph text and the validation errors. Each clash case still plans without error; only
 * ValidateChanges refuses it.
 */
#include "pkg/codemod/supergraph_v1_to_v2/upgrade_to_v2.h"

#include <gtest/gtest.h>

#include "tests/support/project_dir.h"

namespace qox::codemod::supergraph_v1_to_v2::upgrade_to_v2_test {
namespace {

// Every config built here has a globals root "globals" with includePaths [globals]; the given
// subgraph entries are appended under subgraphs.
std::string V1(const std::string& subgraphs) {
  return "kind: Supergraph\nversion: v1\ndefinition:\n  supergraph_globals:\n    generator:\n      rootPath: globals\n"
         "    includePaths: [globals]\n  subgraphs:\n" +
         subgraphs;
}

TEST(PlanAndValidate, NamesPathsAndClashes) {
  testing::WorkingTempDir dir;
  // These files create the globals and app directories, which validation needs for the planned
  // files.
  dir.Write("globals/.keep", "");
  dir.Write("app/.keep", "");

  // Cloud config names, an absolute generator root kept absolute.
  dir.Write("supergraph.cloud.yaml", V1("    app:\n      generator:\n        rootPath: " + dir.At("app") +
                                        "\n      includePaths: [app]\n"));
  // The cloud file name gives subgraph.cloud.yaml for globals and for app.
  auto cloud = GetChangeToV2(dir.At("supergraph.cloud.yaml"));
  ASSERT_TRUE(cloud) << cloud.error().Message();
  ASSERT_EQ(cloud->Subgraphs.size(), 2u);
  EXPECT_EQ(cloud->Subgraphs[0].Path, dir.At("globals/subgraph.cloud.yaml"));
  EXPECT_EQ(cloud->Subgraphs[1].Path, dir.At("app/subgraph.cloud.yaml"));
  // An absolute generator root stays absolute in the new subgraph config.
  EXPECT_NE(cloud->Subgraphs[1].Content.find("rootPath: " + dir.At("app") + "\n"), std::string::npos)
      << cloud->Subgraphs[1].Content;
  EXPECT_EQ(cloud->Content,
            "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - globals/subgraph.cloud.yaml\n"
            "    - app/subgraph.cloud.yaml\n");
  EXPECT_FALSE(ValidateChanges({*cloud}));

  struct Case {
    std::string subgraphs, error;
  };
  // Each case rewrites supergraph.yaml, covering a second "globals", two subgraphs with the same
  // root, and a root whose directory is missing.
  for (const Case& c : std::vector<Case>{
           {"    globals:\n      generator:\n        rootPath: app\n      includePaths: []\n",
            "Subgraph \"globals\" already exists in Supergraph \"supergraph.yaml\""},
           {"    a:\n      generator:\n        rootPath: app\n      includePaths: []\n"
            "    b:\n      generator:\n        rootPath: app\n      includePaths: []\n",
            "path \"app/subgraph.yaml\" for Subgraph \"b\" in Supergraph \"supergraph.yaml\" is the same as that for "
            "Subgraph \"a\" in Supergraph \"supergraph.yaml\""},
           {"    gone:\n      generator:\n        rootPath: gone\n      includePaths: []\n",
            "directory \"gone\" of file \"gone/subgraph.yaml\" does not exist."},
       }) {
    dir.Write("supergraph.yaml", V1(c.subgraphs));
    auto change = GetChangeToV2(dir.At("supergraph.yaml"));
    ASSERT_TRUE(change) << change.error().Message();
    Err err = ValidateChanges({*change});
    ASSERT_TRUE(err) << c.subgraphs;
    EXPECT_EQ(err.Message(), c.error);
  }

  // Without supergraph_globals the definition is invalid. That message shows the full path, not
  // one relative to the working directory.
  dir.Write("supergraph.yaml", "kind: Supergraph\nversion: v1\ndefinition:\n  subgraphs: {}\n");
  auto invalid = GetChangeToV2(dir.At("supergraph.yaml"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "invalid Supergraph definition \"" + dir.At("supergraph.yaml") + "\"");
}

}  // namespace
}  // namespace qox::codemod::supergraph_v1_to_v2::upgrade_to_v2_test
