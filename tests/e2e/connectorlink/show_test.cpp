// `connector-link show` on the built binary: the embedded metadata tool
// written out, run and removed; its report on standard output; its failure
// in the usage event.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fake_collector.h"
#include "tests/support/harness.h"

namespace qox::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kTestdata = fs::path(QOX_TEST_SOURCE_DIR) / "e2e/connectorlink/testdata";

class ConnectorLinkShow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kTestdata / "project", box.work(), fs::copy_options::recursive);
    fs::create_directory(tmp);
    box.env["TMPDIR"] = tmp.string();
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  }
  bool TmpEmpty() const { return fs::is_empty(tmp); }

  Sandbox box;
  fs::path tmp = box.home() / "tmp";
};

TEST_F(ConnectorLinkShow, PrintsTheToolsReportAndNothingElse) {
  RunResult r = box.Run({"connector-link", "show", "mydb", "--subgraph", "app/subgraph.yaml", "--log-level", "debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadAll(kTestdata / "show_mydb.golden"));
  EXPECT_NE(Messages(r.err).find("Executing the command\n"), std::string::npos) << r.err;
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(ConnectorLinkShow, AnUnknownLinkFailsWithTheToolsMessageInTheUsageEvent) {
  FakeCollector collector;
  box.env.merge(collector.Env());
  RunResult r = box.Run({"connector-link", "show", "nope", "--subgraph", "app/subgraph.yaml"});
  EXPECT_EQ(r.status, 1);
  const std::string toolSays = "error: DataConnectorLink \"nope\" not found in Subgraph \"app\"\n";
  EXPECT_EQ(r.out, toolSays);
  EXPECT_NE(Messages(r.err).find("error showing details of DataConnectorLink: exit status 1\n"), std::string::npos)
      << r.err;
  nlohmann::json payload = collector.OnlyPayload();
  ASSERT_TRUE(payload.is_object()) << payload.dump();
  EXPECT_EQ(payload["error-context"], toolSays);
  EXPECT_TRUE(TmpEmpty());
}

// The tool travels inside qox: a copy of qox with nothing beside it runs it.
TEST_F(ConnectorLinkShow, QoxAloneInAnEmptyDirectoryCarriesTheTool) {
  fs::path alone = box.home() / "alone";
  fs::create_directory(alone);
  fs::copy_file(QoxBinary(), alone / "qox");
  RunResult r = RunProgram({(alone / "qox").string(), "connector-link", "show", "mydb", "--subgraph",
                            "app/subgraph.yaml"},
                           box.Environment(), box.work());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadAll(kTestdata / "show_mydb.golden"));
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(alone)) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{alone / "qox"});
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace qox::testing
