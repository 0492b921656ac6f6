/*
 * Checks the version command at three levels: runVersion alone for each output format, the
 * handler's wiring through a capturing runF, and a full run in a sandboxed command tree. It also
 * checks the command's declared fields.
 */
#include "commands/version/version.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/execution_context.h"
#include "pkg/version/version.h"
#include "tests/support/in_process.h"

namespace qox::commands::version::version_test {
namespace {

using qox::testing::Call;
using qox::testing::CallResult;
using qox::testing::CallWith;

TEST(VersionCmd, PrintsInEachFormat) {
  struct Case {
    std::string version;
    std::string format;
    std::string want;
  };
  // Worked cases: "2.11" in JSON prints "v2.11.0", so the version is normalised; "xml" gives the
  // same text as table; a non-semver "dev" prints as it is; yaml ends with an extra blank line.
  for (const Case& c :
       {Case{"v2.11.1", "table", "QOX CLI Version: v2.11.1\n"},
        Case{"2.11", "JSON", "{\n  \"version\": \"v2.11.0\"\n}\n"}, Case{"v2.11.1", "yaml", "version: v2.11.1\n\n"},
        Case{"v2.11.1", "xml", "QOX CLI Version: v2.11.1\n"}, Case{"dev", "table", "QOX CLI Version: dev\n"}}) {
    qox::version::Version v;
    v.SetCLIVersion(c.version);
    std::ostringstream out;
    EXPECT_FALSE(runVersion({.Version = &v, .Run = {.OutFormat = output::Format::Parse(c.format), .Out = &out}}));
    EXPECT_EQ(out.str(), c.want) << c.version << " " << c.format;
  }
}

TEST(VersionCmd, TakesTheOutputFormatAndStreamOfTheRun) {
  VersionOptions got;
  const qox::version::Version* version = nullptr;
  const std::ostream* stdout_ = nullptr;
  CallResult r = CallWith({"version"},
                          [&](qox::context::ExecutionContext& ec) {
                            version = &ec.Version;
                            stdout_ = &ec.IO.Stdout;
                            return NewCmdVersion(ec, [&](const VersionOptions& o) {
                              got = o;
                              return Err();
                            });
                          },
                          {"version", "--out", "JSON"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(got.Run.OutFormat.Typed(), "JSON");
  EXPECT_EQ(got.Version, version);
  // Compares addresses: the run writes to the context's own Stdout stream.
  EXPECT_EQ(got.Run.Out, stdout_);
}

TEST(VersionCmd, RunsInTheTree) {
  qox::testing::Sandbox box;
  CallResult r = Call(box, {"version", "--out", "yaml"});
  ASSERT_FALSE(r.error) << r.err;
  // The expected text uses the build's version, so the test holds whatever version the binary
  // carries.
  EXPECT_EQ(r.out, "version: " + qox::version::FromBuild().CLI + "\n\n");
}

TEST(VersionCmd, Declaration) {
  std::istringstream in;
  std::ostringstream out;
  // A real context with string streams is needed only to construct the command; nothing is run
  // here.
  auto ec = qox::context::NewExecutionContext({"qox"}, {.Stdout = &out, .Stderr = &out, .Stdin = &in});
  auto cmd = NewCmdVersion(*ec);
  EXPECT_EQ(cmd->Use, "version");
  EXPECT_EQ(cmd->GroupID, "other");
  EXPECT_EQ(cmd->Short, "Prints the CLI version");
  EXPECT_TRUE(cmd->SilenceUsage);
}

}  // namespace
}  // namespace qox::commands::version::version_test
