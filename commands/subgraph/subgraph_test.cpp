// `subgraph init` and `subgraph add` in-process: refusals that leave the disk
// as it was, the hints, and the entries written into supergraph configs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/in_process.h"

namespace qox::commands::subgraph::subgraph_test {
namespace {

namespace fs = std::filesystem;
using namespace qox::testing;

// A user's world without the update notice.
struct Box : Sandbox {
  // The update notice is turned off for every test, so it does not appear in the output being
  // checked.
  Box() { env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false"; }
};

// The comments and the "./globals" entry let tests show that new entries are appended at the end
// while the existing text is kept as it is.
const std::string kSupergraph =
    "# the local supergraph\n"
    "kind: Supergraph\n"
    "version: v2 # current\n"
    "definition:\n"
    "  subgraphs:\n"
    "    - ./globals/subgraph.yaml\n";

// Each case must fail with its exact message and leave no "d" directory, with "taken" still empty.
TEST(SubgraphInit, RefusalsCreateNothing) {
  Box box;
  fs::create_directories(box.At("taken"));
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  Case cases[] = {
      {{"subgraph", "init", "1bad", "--dir", "d"},
       "\"1bad\" is not a valid name. Must be of the form \"^[A-Za-z][_0-9A-Za-z]*$\""},
      {{"subgraph", "init", "app"},
       "required flag(s) \"dir\" not set; usage \"qox subgraph init <subgraph-name> --dir <dir-name>\""},
      {{"subgraph", "init", "app", "--dir", "taken"},
       "Failed to add Subgraph \"app\": create Subgraph dir: directory \"taken\" already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CallResult r = Call(box, c.args);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(LastMessage(r.err), c.want) << r.err;
    // The "d" check runs for every case, even though only the first case names d.
    EXPECT_FALSE(fs::exists(box.At("d")));
    EXPECT_TRUE(fs::is_empty(box.At("taken")));
  }
}

TEST(SubgraphInit, WritesTheSubgraphAndItsHints) {
  Box box;
  box.WriteFile("supergraph.yaml", kSupergraph);

  // With no targets, stdout stays empty and the config and metadata/.keep are written. The
  // supergraph config is unchanged, and all three hints appear, including the add hint.
  CallResult alone = Call(box, {"subgraph", "init", "one", "--dir", "./sg/one"});
  ASSERT_FALSE(alone.error) << alone.err;
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(box.ReadFile("sg/one/subgraph.yaml"),
            "kind: Subgraph\nversion: v2\ndefinition:\n  name: one\n  generator:\n    rootPath: .\n"
            "  includePaths:\n    - metadata\n");
  EXPECT_EQ(box.ReadFile("sg/one/metadata/.keep"), "");
  EXPECT_EQ(HintLines(alone.err),
            "HINT Add this Subgraph to a Supergraph config file: qox subgraph add --subgraph sg/one/subgraph.yaml "
            "--target-supergraph <path>\n"
            "HINT Set Subgraph config file to context: qox context set subgraph sg/one/subgraph.yaml\n"
            "HINT Add a Connector to the Subgraph: qox connector init -i --subgraph sg/one/subgraph.yaml\n");
  EXPECT_EQ(box.ReadFile("supergraph.yaml"), kSupergraph);

  // From a subdirectory, into the config above it and one beside it.
  box.WriteFile("sg/cloud/supergraph.yaml", kSupergraph);
  // Run from sg, both the paths and the hints are relative to sg. Each new entry is written
  // relative to its own config's directory: "two/..." at the top and "../../two/..." in sg/cloud.
  CallResult both = Call(box,
                         {"subgraph", "init", "two", "--dir", "../two", "--target-supergraph", "../supergraph.yaml",
                          "--target-supergraph", "../sg/cloud/supergraph.yaml"},
                         box.At("sg"));
  ASSERT_FALSE(both.error) << both.err;
  EXPECT_EQ(HintLines(both.err),
            "HINT Set Subgraph config file to context: qox context set subgraph ../two/subgraph.yaml\n"
            "HINT Add a Connector to the Subgraph: qox connector init -i --subgraph ../two/subgraph.yaml\n");
  EXPECT_EQ(box.ReadFile("supergraph.yaml"), kSupergraph + "    - two/subgraph.yaml\n");
  EXPECT_EQ(box.ReadFile("sg/cloud/supergraph.yaml"), kSupergraph + "    - ../../two/subgraph.yaml\n");
}

// The second add to the same config fails. The first entry and the new subgraph remain, because
// init commits before it returns a failure that is not an interrupt.
TEST(SubgraphInit, SameTargetTwiceKeepsTheFirstChange) {
  Box box;
  box.WriteFile("supergraph.yaml", kSupergraph);
  CallResult r = Call(box, {"subgraph", "init", "app", "--dir", "app", "--target-supergraph", "supergraph.yaml",
                            "--target-supergraph", "supergraph.yaml"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(LastMessage(r.err),
            "Failed adding to \"supergraph.yaml\": Subgraph config file \"app/subgraph.yaml\" already exists in "
            "Supergraph config file");
  EXPECT_EQ(box.ReadFile("supergraph.yaml"), kSupergraph + "    - app/subgraph.yaml\n");
  EXPECT_TRUE(fs::exists(box.At("app/subgraph.yaml")));
}

TEST(SubgraphAdd, AddsEntriesRelativeToEachConfig) {
  Box box;
  box.WriteFile("supergraph.yaml", kSupergraph);
  box.WriteFile("stg/supergraph.yaml", kSupergraph);
  // The subgraph config need not exist; an entry spelled "./globals/..." is
  // another text than "globals/...".
  CallResult r = Call(box, {"subgraph", "add", "--subgraph", "globals/subgraph.yaml", "--target-supergraph",
                            "supergraph.yaml", "--target-supergraph", "stg/supergraph.yaml"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(box.ReadFile("supergraph.yaml"), kSupergraph + "    - globals/subgraph.yaml\n");
  EXPECT_EQ(box.ReadFile("stg/supergraph.yaml"), kSupergraph + "    - ../globals/subgraph.yaml\n");
  // The messages give the subgraph and target paths as they were typed.
  EXPECT_EQ(Messages(r.err),
            "Subgraph config file \"globals/subgraph.yaml\" successfully added to \"supergraph.yaml\".\n"
            "Subgraph config file \"globals/subgraph.yaml\" successfully added to \"stg/supergraph.yaml\".\n");

  // Required flags; a missing supergraph config is read as such.
  CallResult noTarget = Call(box, {"subgraph", "add", "--subgraph", "x/subgraph.yaml"});
  // Only the first 45 characters are compared, which covers the flag name but not the usage text
  // after it.
  EXPECT_EQ(LastMessage(noTarget.err).substr(0, 45), "required flag(s) \"target-supergraph\" not set;");
  CallResult missing =
      Call(box, {"subgraph", "add", "--subgraph", "x/subgraph.yaml", "--target-supergraph", "none.yaml"});
  EXPECT_EQ(LastMessage(missing.err),
            "Failed adding to \"none.yaml\": failed reading Supergraph config file \"none.yaml\": file \"none.yaml\" "
            "does not exist");
  // A missing supergraph config is reported, and no such file is created.
  EXPECT_FALSE(fs::exists(box.At("none.yaml")));
}

}  // namespace
}  // namespace qox::commands::subgraph::subgraph_test
