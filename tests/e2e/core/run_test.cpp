// `qox run <script>` as a process: a failing script ends with status 1 (the
// rest is tested in-process with the command).
#include <gtest/gtest.h>

#include "tests/support/fake_collector.h"
#include "tests/support/harness.h"

namespace qox::testing {
namespace {

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
  }
  void Context(const std::string& version, const std::string& bash) {
    fs::create_directories(box.At(".trelvo"));
    box.WriteFile(".trelvo/context.yaml", "kind: Context\nversion: " + version +
                                              "\ndefinition:\n  current: default\n  contexts:\n    default: {}\n"
                                              "  scripts:\n    paint:\n      bash: " + bash +
                                              "\n      powershell: Write-Host x\n");
  }
  Sandbox box;
};

TEST_F(Run, FailingScriptKeepsColoursOnTheTerminalButNotInTheEvent) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  Context("v3", R"('printf "\033[1;31mbroken\033[0m\n"; echo oops >&2; exit 3')");
  RunResult r = box.Run({"run", "paint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1b[1;31mbroken\x1b[0m\noops\n");
  EXPECT_EQ(Messages(r.err), "Failed to run script: exit status 3\n");
  nlohmann::json p = collector.OnlyPayload();
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["error-context"], "broken\noops\n");
}

}  // namespace
}  // namespace qox::testing
