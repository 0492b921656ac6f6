// `connector-link show` on the built binary: the embedded metadata tool
// written out, run and removed; its report on standard output; its failure
// in the usage event.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/support/closed_output.h"
#include "tests/support/fake_collector.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing::show_test {
namespace {

namespace fs = std::filesystem;

const fs::path kShowTestdata = fs::path(QOX_TEST_SOURCE_DIR) / "e2e/connectorlink/testdata";

class ConnectorLinkShow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kShowTestdata / "project", box.work(), fs::copy_options::recursive);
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
  EXPECT_EQ(r.out, ReadAll(kShowTestdata / "show_mydb.golden"));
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

// Its output pipe closed (`| head -c1`): the call only reads, so there is
// nothing to take back, and it ends silently by SIGPIPE as a filter does,
// the tool's copy removed.
TEST_F(ConnectorLinkShow, AClosedOutputPipeEndsItAsAFilterDoes) {
  PipeRun r = RunWithClosedOutput(box, {"connector-link", "show", "mydb", "--subgraph", "app/subgraph.yaml"}, false);
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
  EXPECT_EQ(r.err, "");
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
  EXPECT_EQ(r.out, ReadAll(kShowTestdata / "show_mydb.golden"));
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(alone)) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{alone / "qox"});
  EXPECT_TRUE(TmpEmpty());
}

// The connector names its collection, function and scalar type and its
// capabilities' version: a window title, a cleared screen, a forged line, a
// C1 CSI and a right-to-left override. After a refresh, show prints each name
// on its own line with those shown as escapes.
TEST_F(ConnectorLinkShow, TheConnectorsNamesAreShownNotObeyed) {
  FakeServer connector;
  connector.server().Get("/schema", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(R"({"scalar_types":{"Str\u001b[2Jing":{"aggregate_functions":{},"comparison_operators":{}}},)"
                  R"("object_types":{},"collections":[{"name":"al\u001b]0;owned\u0007bums\nFunctions (9):",)"
                  R"("arguments":{},"type":"t","uniqueness_constraints":{},"foreign_keys":{}}],)"
                  R"("functions":[{"name":"f\u009b2J\u202ex","arguments":{},"result_type":{"type":"named","name":"Int"}}],)"
                  R"("procedures":[]})",
                  "application/json");
  });
  connector.server().Get("/capabilities", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(R"({"version":"0.1.6\r\u001b[31m","capabilities":{"query":{},"mutation":{}}})", "application/json");
  });
  connector.Start();
  box.WriteFile("app/metadata/kv.vqd",
                "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: kv\n  url:\n    singleUrl:\n      value: " +
                    connector.url() + "\n");
  RunResult update = box.Run({"connector-link", "update", "kv", "--subgraph", "app/subgraph.yaml"});
  ASSERT_EQ(update.status, 0) << update.err;

  RunResult r = box.Run({"connector-link", "show", "kv", "--subgraph", "app/subgraph.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DataConnectorLink: kv\nFile: app/metadata/kv.vqd\nURL: " + connector.url() +
                       "\nHeaders (0):\n"
                       R"(Capabilities: version 0.1.6\r\e[31m; no optional capabilities)" "\n"
                       "Collections (1):\n"
                       R"(  al\e]0;owned\abums\nFunctions (9):: not tracked)" "\n"
                       "Functions (1):\n"
                       R"(  f\u009b2J\u202ex: not tracked)" "\n"
                       "Procedures (0):\n"
                       R"(Scalar types (1): Str\e[2Jing)" "\n");
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace qox::testing::show_test
