// The `subgraph build` commands in-process: the spinner is stopped on every
// return, a failed project lookup included.
#include <gtest/gtest.h>

#include "commands/subgraph/build/apply.h"
#include "commands/subgraph/build/get.h"
#include "pkg/context/execution_context.h"
#include "tests/support/in_process.h"

namespace qox::commands::subgraph::build::build_test {
namespace {

using namespace qox::testing;

// Calls counted on the spinner hooks during one run.
struct Spins {
  int starts = 0, stops = 0;
};

// Runs the command with counting spinner hooks.
template <class Options>
Spins Count(const std::vector<std::string>& path, std::vector<std::string> args,
              std::unique_ptr<cli::Command> (*make)(qox::context::ExecutionContext&, std::function<Err(const Options&)>),
              Err (*run)(const Options&), Err& err) {
  // Builds the command through make with an injected runF, so the real run function executes with
  // counting hooks.
  Spins spins;
  CallResult r = CallWith(path,
                          [&](qox::context::ExecutionContext& ec) {
                            ec.Settings.GlobalConfig.emplace();
                            ec.Settings.GlobalConfig->PAT = "token-1234";  // the group's login check
                            return make(ec, [&](const Options& o) {
                              // The hooks are set on a copy, because the options passed in are
                              // const. The copy then goes through the real run function.
                              Options counted = o;
                              counted.Run.StartSpinner = [&] { ++spins.starts; };
                              counted.Run.StopSpinner = [&] { ++spins.stops; };
                              return run(counted);
                            });
                          },
                          args);
  // Only the error is handed back; the counts come from the hooks.
  err = r.error;
  return spins;
}

TEST(SubgraphBuildCommands, SpinnerStoppedWhenTheProjectIsMissing) {
  Err err;
  Spins get = Count<GetOptions>({"subgraph", "build", "get"}, {"subgraph", "build", "get", "--ci"}, &NewCmdGet,
                                &runGet, err);
  // One start and one stop: the spinner scope stops the spinner even on the early project-lookup
  // return.
  EXPECT_EQ(get.starts, 1);
  EXPECT_EQ(get.stops, 1);
  ASSERT_TRUE(err);
  // rfind at position 0 checks that the message starts with this text.
  EXPECT_EQ(err.Message().rfind("Project name not found.", 0), 0u) << err.Message();
  // The same check for apply, which also needs its build-version argument, s1.
  Spins apply = Count<ApplyOptions>({"subgraph", "build", "apply"}, {"subgraph", "build", "apply", "s1", "--ci"},
                                    &NewCmdApply, &runApply, err);
  EXPECT_EQ(apply.starts, 1);
  EXPECT_EQ(apply.stops, 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("Project name not found.", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace qox::commands::subgraph::build::build_test
