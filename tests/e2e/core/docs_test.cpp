// `qox docs` as a process: a refusal ends with status 1 (the pages are tested
// in-process with the command).
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace qox::testing::docs_test {
namespace {

TEST(Docs, UnknownTypeAfterTheDirectoryIsMade) {
  Sandbox box;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  RunResult r = box.Run({"docs", "--type", "html", "--directory", "html-docs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Messages(r.err), "unknown type\n");
  EXPECT_TRUE(fs::is_directory(box.At("html-docs")));
}

}  // namespace
}  // namespace qox::testing::docs_test
