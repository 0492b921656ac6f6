// The build management commands in-process: what their flags and arguments
// make of the options, and the grouping of schema changes by level.
#include <gtest/gtest.h>

#include "commands/supergraph/build/apply.h"
#include "commands/supergraph/build/diff.h"
#include "commands/supergraph/build/get.h"
#include "commands/supergraph/build/schema_diff.h"
#include "pkg/context/execution_context.h"
#include "tests/support/in_process.h"

namespace qox::commands::supergraph::build::manage_test {
namespace {

using namespace qox::testing;

// A stored token, for the group's login check.
void LoggedIn(qox::context::ExecutionContext& ec) {
  ec.Settings.GlobalConfig.emplace();
  ec.Settings.GlobalConfig->PAT = "token-1234";
}

// Checks the options that diff, apply and get receive from their flags and arguments, using runF
// captures where a run would otherwise start.
TEST(BuildCommandOptions, FlagsAndArguments) {
  DiffOptions diff;
  CallResult r = CallWith({"supergraph", "build", "diff"},
                          [&](qox::context::ExecutionContext& ec) {
                            LoggedIn(ec);
                            return NewCmdDiff(ec, [&](const DiffOptions& o) {
                              diff = o;
                              return Err();
                            });
                          },
                          {"supergraph", "build", "diff", " old\t", " new ", "-p", " p ", "-c", "staging"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(diff.OldVersion, "old");
  EXPECT_EQ(diff.NewVersion, "new");
  EXPECT_EQ(diff.Lookup.Project, " p ");  // sent as typed
  EXPECT_EQ(diff.Lookup.ContextName, "staging");

  // Whether --self-hosted-data-plane was given, also as false.
  for (const auto& [flag, set, value] : std::vector<std::tuple<std::string, bool, bool>>{
           {"", false, false}, {"--self-hosted-data-plane=false", true, false}, {"--self-hosted-data-plane", true, true}}) {
    // A fresh ApplyOptions for each case, so no value carries over from an earlier one.
    ApplyOptions apply;
    std::vector<std::string> args{"supergraph", "build", "apply", "v1", "--ci"};
    // An empty flag means the flag is left out entirely.
    if (!flag.empty()) args.push_back(flag);
    r = CallWith({"supergraph", "build", "apply"},
                 [&](qox::context::ExecutionContext& ec) {
                   LoggedIn(ec);
                   return NewCmdApply(ec, [&](const ApplyOptions& o) {
                     apply = o;
                     return Err();
                   });
                 },
                 args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(apply.BuildVersion, "v1");
    EXPECT_TRUE(apply.Lookup.CI);
    // SelfHostedSet tells an explicit false apart from an absent flag: both leave SelfHosted
    // false.
    EXPECT_EQ(apply.Lookup.SelfHostedSet, set) << flag;
    EXPECT_EQ(apply.Lookup.SelfHosted, value) << flag;
  }

  // The project lookup fails under --ci without --project; the request is
  // never reached.
  r = CallWith({"supergraph", "build", "get"}, [](qox::context::ExecutionContext& ec) {
                 LoggedIn(ec);
                 return NewCmdGet(ec);
               },
               {"supergraph", "build", "get", "v1", "--ci"});
  ASSERT_TRUE(r.error);
  // rfind with position 0 is a starts-with check, so only the beginning of the message is
  // compared.
  EXPECT_EQ(r.error.Message().rfind("Project name not found.", 0), 0u) << r.error.Message();
}

// Each change gets the level at its position and, as its message, that position as a decimal.
// Joined messages then show which changes went into a group and in what order.
gql::GenerateApiDiffResponse Changes(const std::vector<std::string>& levels) {
  gql::GenerateApiDiffResponse resp;
  auto& changes = resp.GenerateApiDiff.Graphql_schema_diff_v1.Changes;
  for (size_t i = 0; i < levels.size(); ++i) {
    SchemaChange c;
    c.Criticality.Level = gql::CriticalityLevel(levels[i]);
    c.Message = std::to_string(i);
    changes.push_back(c);
  }
  return resp;
}

// Concatenates messages without separators, which is enough because every message here is a single
// digit.
std::string Messages(const std::vector<SchemaChange>& changes) {
  std::string out;
  for (const auto& c : changes) out += c.Message;
  return out;
}

TEST(SchemaDiff, GroupsByExactLevelInArrivalOrder) {
  // Positions 1 and 3 are breaking, 2 is dangerous, and 0 and 4 are non-breaking, so each group
  // keeps arrival order.
  auto g = group(Changes({"NON_BREAKING", "BREAKING", "DANGEROUS", "BREAKING", "NON_BREAKING"}));
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(Messages(g->Breaking), "13");
  EXPECT_EQ(Messages(g->Dangerous), "2");
  EXPECT_EQ(Messages(g->NonBreaking), "04");
  // An empty change list gives empty groups and no error.
  EXPECT_EQ(Messages(group(Changes({})).value().Breaking), "");

  // Matching is exact: lower case, mixed case, an empty level and a hyphen for the underscore all
  // fail. A valid change placed before the bad one does not save the result.
  for (const std::string level : {"breaking", "Dangerous", "", "NON-BREAKING"}) {
    auto bad = group(Changes({"BREAKING", level}));
    ASSERT_FALSE(bad) << level;
    EXPECT_EQ(bad.error().Message(), "Unknown criticaly level for diff: " + level);
  }
  // The host is joined as given and the new version comes before the old one.
  EXPECT_EQ(diffConsoleUrl("https://c.example", "p", "new", "old"),
            "https://c.example/project/p/build/new/builds/compare-builds/old");
}

}  // namespace
}  // namespace qox::commands::supergraph::build::manage_test
