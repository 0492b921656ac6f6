/*
 * Tests the update-cli command's wiring and runUpdateCLI's input checks without reaching any
 * release source. The first two tests build the command through CallWith with a stub runF that
 * either captures the options or returns an error, so no update runs. The last test calls
 * runUpdateCLI directly with hand-built options whose inputs fail before any release check.
 */
#include "commands/update_cli/update_cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/log/log.h"
#include "pkg/version/version.h"
#include "tests/support/in_process.h"

namespace qox::commands::update_cli::update_cli_test {
namespace {

using namespace qox::testing;

TEST(UpdateCLICmd, TheVersionFlagAndTheRunsParts) {
  // Each case pairs the arguments with the expected Version: no flag gives an empty string, and
  // --version v1.0.0 is passed through as typed, not yet validated.
  for (const auto& [args, want] : {std::pair{std::vector<std::string>{"update-cli"}, std::string()},
                                   {{"update-cli", "--version", "v1.0.0"}, "v1.0.0"}}) {
    UpdateCLIOptions got;
    const qox::version::Version* current = nullptr;
    CallResult r = CallWith(
        {"update-cli"},
        [&](qox::context::ExecutionContext& ec) {
          current = &ec.Version;
          return NewCmdUpdateCLI(ec, [&](const UpdateCLIOptions& o) {
            got = o;
            return Err();
          });
        },
        args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(got.Version, want);
    EXPECT_FALSE(got.NoticeOnly);
    // Compares addresses: the options point at the context's own version rather than holding a
    // copy of it.
    EXPECT_EQ(got.Current, current);
    EXPECT_TRUE(got.Run.Out && got.Run.ErrOut && got.Run.Logger && got.Run.Context);
  }
}

TEST(UpdateCLICmd, ErrorsCarryTheCommandsOp) {
  CallResult r = CallWith({"update-cli"},
                          [](qox::context::ExecutionContext& ec) {
                            return NewCmdUpdateCLI(ec, [](const UpdateCLIOptions&) { return NewError("failed"); });
                          },
                          {"update-cli"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "failed");
  // Exactly one op is added, by the RunE wrapper, and the stub's message reaches the user
  // unchanged.
  EXPECT_EQ(interror::Ops(r.error), (std::vector<std::string>{"command: qox update-cli.RunE"}));
  EXPECT_EQ(Messages(r.err), "failed\n");
}

TEST(UpdateCLICmd, RefusesWhatIsNotASemanticVersion) {
  std::ostringstream out;
  qox::version::Version dev;
  dev.SetCLIVersion("dev");
  log::Logger logger;
  // Context and LastUpdateCheckFile are left unset; both calls below fail before runUpdateCLI
  // would use them.
  UpdateCLIOptions opts{.Current = &dev, .Run = {.Out = &out, .ErrOut = &out, .Logger = &logger}};
  Err e = runUpdateCLI(opts);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "Cannot update from a non-semver version: dev");

  qox::version::Version current;
  current.SetCLIVersion("v2.11.1");
  opts.Current = &current;
  opts.Version = "latest";
  e = runUpdateCLI(opts);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "Unable to parse version: \"latest\"");
  // Neither refusal writes anything to the output streams.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qox::commands::update_cli::update_cli_test
