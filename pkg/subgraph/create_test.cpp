// A new subgraph's directory and the entry of a subgraph config in a
// supergraph config, below the commands.
#include "pkg/subgraph/create.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/log/log.h"
#include "tests/support/project_dir.h"

namespace qox::subgraph::create_test {
namespace {

namespace fs = std::filesystem;
using testing::WorkingTempDir;

// A default-constructed logger: these tests check only the returned errors and the files, never
// what is logged.
const log::Logger kQuiet;

TEST(CreateSubgraphDir, RefusesWhatIsThere) {
  WorkingTempDir wd;
  wd.Write("file", "x");
  // Relative to the working temp dir; passing shows that the missing parents "a" and "a/b" are
  // created as well.
  ASSERT_FALSE(CreateSubgraphDir("a/b/c", "c", kQuiet));  // with every parent
  EXPECT_TRUE(fs::exists(wd.At("a/b/c/metadata/.keep")));
  // Given an absolute path, the message still shows it relative to the working directory, here
  // "a/b", which the call above created as a parent.
  EXPECT_EQ(CreateSubgraphDir(wd.At("a/b"), "b", kQuiet).Message(), "directory \"a/b\" already exists");
  // Opening a path below a regular file fails with ENOTDIR rather than ENOENT, so it is reported
  // as a read error and nothing is made.
  EXPECT_EQ(CreateSubgraphDir("file/x", "x", kQuiet).Message(), "read dir \"file/x\": open file/x: not a directory");
  // Name comes first and dir second; the same failure comes back behind AddSubgraph's own prefix.
  EXPECT_EQ(AddSubgraph("file", "file", kQuiet).Message(),
            "create Subgraph dir: read dir \"file\": open file: not a directory");
}

TEST(AddToSupergraph, EntriesAsTheyAre) {
  WorkingTempDir wd;
  const std::string head = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - ./a/subgraph.yaml\n";
  wd.Write("supergraph.yaml", head);
  // "./a/..." is not the same text; a back-slash belongs to a name.
  ASSERT_FALSE(AddToSupergraph("supergraph.yaml", "a/subgraph.yaml", ".", kQuiet));
  ASSERT_FALSE(AddToSupergraph("supergraph.yaml", "b\\c/subgraph.yaml", ".", kQuiet));
  EXPECT_EQ(wd.Read("supergraph.yaml"), head + "    - a/subgraph.yaml\n    - b\\c/subgraph.yaml\n");

  // An absolute subgraph path cannot be made relative to the relative directory ".", so RelPath
  // fails. Only the prefix is checked, since the rest is fsutil's text.
  Err mixed = AddToSupergraph("supergraph.yaml", wd.At("d/subgraph.yaml"), ".", kQuiet);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed.Message().substr(0, 34), "failed to calculate relative dir: ");
}

TEST(AddToSupergraph, KeepsCommentsAndRefusesAListedEntry) {
  WorkingTempDir wd;
  wd.Write("supergraph.yaml",
           "kind: Supergraph # top\nversion: v2\ndefinition:\n  subgraphs:\n    - globals/subgraph.yaml\n");
  // With absolute paths the entry is relative to the supergraph config's directory,
  // "app/subgraph.yaml"; the subgraph config itself need not exist.
  ASSERT_FALSE(AddToSupergraph(wd.At("supergraph.yaml"), wd.At("app/subgraph.yaml"), wd.root(), kQuiet));
  const std::string want =
      "kind: Supergraph # top\n"
      "version: v2\n"
      "definition:\n"
      "  subgraphs:\n"
      "    - globals/subgraph.yaml\n"
      "    - app/subgraph.yaml\n";
  EXPECT_EQ(wd.Read("supergraph.yaml"), want);
  // Adding the same entry a second time is refused, and the file is left exactly as before.
  Err dup = AddToSupergraph(wd.At("supergraph.yaml"), wd.At("app/subgraph.yaml"), wd.root(), kQuiet);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup.Message(), "Subgraph config file \"app/subgraph.yaml\" already exists in Supergraph config file");
  EXPECT_EQ(wd.Read("supergraph.yaml"), want);
}

}  // namespace
}  // namespace qox::subgraph::create_test
