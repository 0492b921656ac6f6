/*
 * Checks the child-process runner: a shell child sees the given HOME, working directory and extra
 * variable, its output, error output and exit status come back separately, and a large input
 * reaches its standard input whole.
 */
#include "tests/support/harness.h"

#include <gtest/gtest.h>

namespace qox::testing::harness_test {
namespace {

TEST(Sandbox, RunsWithFreshHomeAndWorkingDirectory) {
  Sandbox sb;
  sb.env["EXTRA"] = "1";
  RunResult r = RunProgram({"/bin/sh", "-c", "printf '%s|%s|%s' \"$HOME\" \"$PWD\" \"$EXTRA\"; echo oops >&2; exit 3"},
                           {{"HOME", sb.home().string()}, {"EXTRA", "1"}}, sb.work());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, sb.home().string() + "|" + sb.work().string() + "|1");
  EXPECT_EQ(r.err, "oops\n");
  RunResult q = sb.Run({});
  EXPECT_EQ(q.status, 0) << q.err;
}

TEST(Sandbox, FeedsStandardInput) {
  Sandbox sb;
  RunResult r = RunProgram({"/bin/cat"}, {}, sb.work(), std::string(200000, 'z'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 200000u);
}

}  // namespace
}  // namespace qox::testing::harness_test
