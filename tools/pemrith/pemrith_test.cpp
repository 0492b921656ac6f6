/*
 * Runs the tool through RunTool on whole command lines and checks its exit status, standard output
 * and standard error. The command-line tests cover the date line, the usage and status 2 printed
 * for any line the table does not accept, and option values taken as they stand. The show
 * dataconnectorlink tests copy a checked-in project into a fresh temporary directory for each
 * test. They compare the report with a golden file or with inline text.
 */
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/settings.h"
#include "tests/support/harness.h"
#include "tools/pemrith/tool_runner.h"

namespace qox::pemrith::tool::pemrith_test {
namespace {

namespace fs = std::filesystem;

using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

// ---- the command line

TEST(CommandLine, CompatibilityDatePrintsTheDateAlone) {
  Outcome r = RunTool({"compatibility-config-date"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(settings::kCompatibilityDate) + "\n");
  EXPECT_EQ(r.err, "");
  // Pins the length to ten characters and a newline, so a format change shows even when the
  // constant and the output change together.
  EXPECT_EQ(r.out.size(), 11u);  // YYYY-MM-DD and the line end
}

TEST(CommandLine, AnythingElseGetsTheUsageAndStatusTwo) {
  // Each case fails in its own way: no words, unknown words, an extra word, an unknown option, an
  // option with no value, a missing required option, an option given twice, a missing NAME, and
  // words that name no line. Every case must print only the usage.
  const std::vector<std::vector<std::string>> lines{
      {},
      {"nope"},
      {"compatibility-config-date", "extra"},
      {"compatibility-config-date", "--verbose", "yes"},
      {"internal", "--projectDir", "/p", "--subgraphManifest"},  // an option without its value
      {"internal", "--projectDir", "/p", "show", "dataconnectorlink", "mydb"},  // a required option missing
      {"internal", "--projectDir", "/p", "--projectDir", "/q", "--subgraphManifest", "/s", "show",
       "dataconnectorlink", "mydb"},
      {"internal", "--projectDir", "/p", "--subgraphManifest", "/s", "show", "dataconnectorlink"},
      {"internal", "--projectDir", "/p", "--subgraphManifest", "/s", "show", "model", "mydb"},
  };
  for (const auto& args : lines) {
    Outcome r = RunTool(args);
    std::string line;
    for (const auto& a : args) line += " " + a;
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, Usage()) << line;
  }
  EXPECT_NE(Usage().find("qox-pemrith compatibility-config-date\n"), std::string::npos);
  EXPECT_NE(Usage().find("qox-pemrith internal --projectDir DIR --subgraphManifest FILE show dataconnectorlink NAME\n"),
            std::string::npos);
}

TEST(CommandLine, AnOptionTakesTheNextArgumentWhateverItHolds) {
  // "--show" is the manifest's path here, not an option: reading it fails.
  Outcome r = RunTool({"internal", "--projectDir", "/p", "--subgraphManifest", "--show", "show", "dataconnectorlink", "l"});
  // Status 1 with an error and no usage shows that the line was accepted and failed only when it
  // ran.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_NE(r.err.find("--show"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("usage"), std::string::npos) << r.err;
}

// ---- show dataconnectorlink

// The project of the connector-link e2e tests (its link holds a small
// schema) and the report expected for it.
const fs::path kTestdata = fs::path(QOX_TEST_SOURCE_DIR) / "e2e/connectorlink/testdata";

class ShowDataConnectorLink : public ::testing::Test {
 protected:
  TempDir dir_;
  // This initialiser depends on dir_ already existing, which holds because members are initialised
  // in declaration order.
  std::string root_ = dir_.path().string();

  // A copy per test keeps the files one test rewrites from reaching the others.
  void SetUp() override { fs::copy(kTestdata / "project", dir_.path(), fs::copy_options::recursive); }
  Outcome ShowLink(const std::string& link) {
    return RunTool({"internal", "--projectDir", root_, "--subgraphManifest", root_ + "/app/subgraph.yaml", "show",
                "dataconnectorlink", link});
  }
};

TEST_F(ShowDataConnectorLink, PrintsTheLinkAndWhatTracksEachElement) {
  Outcome r = ShowLink("mydb");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ReadAll(kTestdata / "show_mydb.golden"));
  // Neither string may appear in the report; the inline case below shows a URL password printed as
  // ***.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.out.find("topsecret"), std::string::npos);
}

TEST_F(ShowDataConnectorLink, ALinkNeverRefreshedHasNoSchemaYet) {
  // Replaces the link with one whose schema has no types, collections, functions or procedures,
  // which the report shows as having no schema yet.
  WriteAll(dir_.path() / "app/metadata/mydb/link.vqd", R"(kind: DataConnectorLink
version: v1
definition:
  name: mydb
  url:
    singleUrl:
      value: postgres://u:p@h/db
  schema:
    version: v0.1
    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}
    capabilities: {version: "", capabilities: {query: {}, mutation: {}}}
)");
  Outcome r = ShowLink("mydb");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(DataConnectorLink: mydb
File: app/metadata/mydb/link.vqd
URL: postgres://u:***@h/db
Headers (0):
Schema: none yet (run: qox connector-link update mydb)
)");
}

TEST_F(ShowDataConnectorLink, FailuresNameTheLinkTheSubgraphOrTheFiles) {
  Outcome missing = ShowLink("nope");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: DataConnectorLink \"nope\" not found in Subgraph \"app\"\n");

  // A second file with the same link makes it defined twice, and the error lists both paths.
  fs::copy_file(dir_.path() / "app/metadata/mydb/link.vqd", dir_.path() / "app/metadata/again.vqd");
  Outcome twice = ShowLink("mydb");
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err,
            "error: DataConnectorLink \"mydb\" is defined 2 times in Subgraph \"app\": app/metadata/again.vqd, "
            "app/metadata/mydb/link.vqd\n");

  // Replacing the manifest with a v1 Subgraph makes the run fail with an error that names the
  // version. The duplicate link file from the step before is still present.
  WriteAll(dir_.path() / "app/subgraph.yaml", "kind: Subgraph\nversion: v1\ndefinition:\n  name: app\n");
  Outcome old = ShowLink("mydb");
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.out, "");
  EXPECT_TRUE(old.err.starts_with("error: ")) << old.err;
  EXPECT_NE(old.err.find("v1"), std::string::npos) << old.err;
}

}  // namespace
}  // namespace qox::pemrith::tool::pemrith_test
