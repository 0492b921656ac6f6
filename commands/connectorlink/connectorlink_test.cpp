/*
 * Tests `connector-link show` in-process. ParsedShow captures, through the runF hook, the options
 * the run would receive, and it also returns the call result for args rejected earlier. HasRecord
 * walks an error's cause chain looking for the command's op. Together they check flag parsing, the
 * one-argument rule, and that config and project failures come back tagged with the command's op.
 */
#include <gtest/gtest.h>

#include "commands/connectorlink/show.h"
#include "pkg/error/error.h"
#include "tests/support/in_process.h"

namespace qox::commands::connectorlink::connectorlink_test {
namespace {

using namespace qox::testing;

// What `connector-link show` makes of args: the options its run would get,
// and the error when it does not get that far.
std::pair<std::optional<ShowOptions>, CallResult> ParsedShow(const std::vector<std::string>& args) {
  // Stays empty when the arguments are rejected before RunE is reached.
  std::optional<ShowOptions> got;
  CallResult r = CallWith(
      {"connector-link", "show"},
      [&](qox::context::ExecutionContext& ec) {
        return NewCmdShow(ec, [&](const ShowOptions& o) {
          got = o;
          // An empty Err ends the command successfully without the metadata tool running.
          return Err();
        });
      },
      args);
  return {got, r};
}

TEST(ShowCmd, ArgumentsAndFlags) {
  auto [opts, r] = ParsedShow({"connector-link", "show", "mydb", "--subgraph", "app/subgraph.yaml", "-c", "qa"});
  ASSERT_TRUE(opts) << r.err;
  EXPECT_EQ(opts->LinkName, "mydb");
  EXPECT_EQ(opts->Subgraph, "app/subgraph.yaml");
  EXPECT_EQ(opts->ContextName, "qa");
  EXPECT_FALSE(opts->CI);
  EXPECT_EQ(opts->Run.Op, "command: qox connector-link show.RunE");
  // These are set by BindLinkToolOptions from the execution context at run time.
  EXPECT_TRUE(opts->Run.Out && opts->Run.Logger && opts->Run.Context && opts->Run.Event &&
              opts->Lookups.GetSubgraphConfigPath && opts->Lookups.GetProjectDir);

  // The plural alias reaches the same command; without --subgraph, Subgraph stays empty.
  auto [ci, rci] = ParsedShow({"connector-links", "show", "mydb", "--ci"});
  ASSERT_TRUE(ci) << rci.err;
  EXPECT_TRUE(ci->CI);
  EXPECT_EQ(ci->Subgraph, "");

  // No argument and two arguments both give the same ExactOneArg message.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"connector-link", "show"},
           {"connector-link", "show", "a", "b"},
       }) {
    auto [none, bad] = ParsedShow(args);
    EXPECT_FALSE(none);
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error.Message(),
              "Expected 1 argument \"connector-link-name\"; usage \"qox connector-link show <connector-link-name>\"");
  }
  // --ci together with --context is rejected before the run is reached.
  auto [both, excl] = ParsedShow({"connector-link", "show", "mydb", "--ci", "-c", "qa"});
  EXPECT_FALSE(both);
  EXPECT_TRUE(excl.error);
}

// An error record with this op in err's chain of records.
bool HasRecord(Err err, const std::string& op) {
  // As yields null once err is no longer an interror::Error, which ends the walk; each step moves
  // to the record's Cause.
  while (const auto* rec = As<interror::Error>(err)) {
    if (rec->GetOp() == op) return true;
    err = rec->Cause();
  }
  return false;
}

// The steps before the tool runs fail as error records of the command.
TEST(ShowCmd, ConfigAndProjectFailuresAreErrorRecords) {
  Sandbox box;
  // The sandbox has no such file, and the message names the path exactly as given.
  CallResult missing = Call(box, {"connector-link", "show", "mydb", "--subgraph", "app/subgraph.yaml"});
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(missing.error.Message().starts_with("Unable to read Subgraph config file \"app/subgraph.yaml\": "))
      << missing.error.Message();
  EXPECT_TRUE(HasRecord(missing.error, "command: qox connector-link show.RunE"));
  EXPECT_EQ(missing.out, "");

  // With --ci and no --subgraph, no config is found.
  CallResult noContext = Call(box, {"connector-link", "show", "mydb", "--ci"});
  ASSERT_TRUE(noContext.error);
  EXPECT_TRUE(noContext.error.Message().starts_with("Subgraph config file not found. Use \"--subgraph\" flag"))
      << noContext.error.Message();

  // A subgraph config outside any project: no project root.
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                "  includePaths:\n    - metadata\n");
  CallResult noProject = Call(box, {"connector-link", "show", "mydb", "--subgraph", "app/subgraph.yaml"});
  ASSERT_TRUE(noProject.error);
  EXPECT_TRUE(HasRecord(noProject.error, "command: qox connector-link show.RunE"));
  EXPECT_EQ(noProject.out, "");
}

}  // namespace
}  // namespace qox::commands::connectorlink::connectorlink_test
