/*
 * Checks that "version: v2" is rewritten to exactly "version: v3" and then reports nothing to
 * update. It also checks the error prefixes for an unparsable file and a missing one.
 */
#include "pkg/codemod/update_trelvo_yaml_to_v3/update_to_v3.h"

#include <gtest/gtest.h>

#include "tests/support/project_dir.h"

namespace qox::codemod::update_trelvo_yaml_to_v3::update_to_v3_test {
namespace {

TEST(ProjectFile, V2BecomesExactlyVersionV3) {
  testing::WorkingTempDir dir;
  dir.Write("trelvo.yaml", "version: v2\n");
  auto can = CanUpdate(dir.root());
  ASSERT_TRUE(can);
  EXPECT_TRUE(*can);
  ASSERT_FALSE(Update(dir.root()));
  // The whole file must equal this text; no other field is added.
  EXPECT_EQ(dir.Read("trelvo.yaml"), "version: v3\n");
  EXPECT_FALSE(*CanUpdate(dir.root()));

  // The unclosed flow sequence makes the document fail to parse.
  dir.Write("trelvo.yaml", "version: [v2\n");
  EXPECT_TRUE(CanUpdate(dir.root()).error().Message().starts_with("unable to parse trelvo.yaml: "));
  std::filesystem::remove(dir.At("trelvo.yaml"));
  EXPECT_TRUE(Update(dir.root()).Message().starts_with("error reading trelvo.yaml: "));
}

}  // namespace
}  // namespace qox::codemod::update_trelvo_yaml_to_v3::update_to_v3_test
