// `qox console` as a process: a refusal ends with status 1 (the pages it
// opens are tested in-process with the command).
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace qox::testing::console_test {
namespace {

TEST(Console, NoProjectNameSaysWhichFlagToUse) {
  Sandbox box;
  TempDir bin;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  WriteProgram(bin.path(), "xdg-open", "echo opened >> \"" + (bin.path() / "opened").string() + "\"\n");
  box.path_prefix.push_back(bin.path());
  RunResult r = box.Run({"console"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Messages(r.err),
            "Project name not found in the context. Use \"--project\" flag to specify a Project name OR \"--local\" "
            "flag to open the local dev console\n");
  EXPECT_FALSE(fs::exists(bin.path() / "opened"));
}

}  // namespace
}  // namespace qox::testing::console_test
