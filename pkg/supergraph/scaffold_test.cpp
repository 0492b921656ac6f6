// The project scaffold below the command: the directory check, a project
// without subgraphs, and a failure half-way.
#include "pkg/supergraph/scaffold.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/printf/printf.h"
#include "pkg/supergraph/local_build.h"
#include "tests/support/harness.h"
#include "tests/support/project_dir.h"

namespace qox::supergraph::scaffold_test {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WorkingTempDir;

TEST(ValidateInitLocal, Directories) {
  WorkingTempDir wd;
  wd.Write("hidden/.git", "");
  fs::create_directories(wd.At("empty"));
  wd.Write("file", "x");
  struct Case {
    std::string dir;
    bool notEmpty;
    std::string wantErr;  // the message, when not ErrDirNotEmpty
  };
  Case cases[] = {
      {"missing/deeper", false, ""},
      {"empty", false, ""},
      {"hidden", true, ""},
      {"file", false, "open dir \"file\": open file: not a directory"},
      // An empty path writes into the working directory, which is not empty.
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Err err = ValidateInitLocal({.Dir = c.dir});
    EXPECT_EQ(Is(err, ErrDirNotEmpty), c.notEmpty);
    if (!c.notEmpty) {
      EXPECT_EQ(err ? err.Message() : "", c.wantErr);
    }
  }
}

TEST(InitLocal, WithoutSubgraphs) {
  WorkingTempDir wd;
  ASSERT_FALSE(InitLocal({.Dir = "p", .OtelEndpoint = ""}));
  EXPECT_EQ(wd.Read("p/supergraph.yaml"), "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs: []\n");
  const std::string context = wd.Read("p/.trelvo/context.yaml");
  EXPECT_EQ(context.substr(0, context.find("  scripts:\n") + 11),
            "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
            "      supergraph: ../supergraph.yaml\n      localEnvFile: ../.env\n  scripts:\n");
  EXPECT_NE(wd.Read("p/otel-collector-config.yaml").find("    endpoint: \"\"\n"), std::string::npos);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(wd.At("p"))) files += e.is_regular_file();
  EXPECT_EQ(files, 12u);  // the eleven base files and the context
  EXPECT_FALSE(fs::exists(wd.At("p/engine")));

  // A second run finds the directory taken.
  EXPECT_TRUE(Is(InitLocal({.Dir = "p"}), ErrDirNotEmpty));
}

// A step that fails after the first write takes the whole project back: a
// new directory (with the parents made for it) goes again, an empty one is
// emptied, and the same command can then be run again.
TEST(InitLocal, AFailureTakesTheProjectBack) {
  WorkingTempDir wd;
  fs::create_directories(wd.At("empty"));
  for (const std::string dir : {"p", "new/parent/p", "empty"}) {
    SCOPED_TRACE(dir);
    Err err = InitLocal({.Dir = dir, .CompatibilityDate = "2024-01-02", .SubgraphName = "g", .GlobalsSubgraphName = "g"});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), Sprintf("failed to add subgraph: create Subgraph dir: directory \"%s/g\" already exists", dir));
    // The parents made for it go too.
    EXPECT_EQ(fs::exists(wd.At(dir.starts_with("new/") ? "new" : dir)), dir == "empty");
    if (dir == "empty") {
      EXPECT_TRUE(fs::is_empty(wd.At(dir)));
    }
    ASSERT_FALSE(InitLocal({.Dir = dir, .CompatibilityDate = "2024-01-02", .GlobalsSubgraphName = "g"}));
    EXPECT_TRUE(fs::exists(wd.At(dir + "/engine/build/metadata.json")));
  }
}

}  // namespace
}  // namespace qox::supergraph::scaffold_test
