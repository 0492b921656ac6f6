/*
 * Sorts the control plane's schema changes into breaking, dangerous and non-breaking lists, and
 * forms the console address that compares two builds. group walks the changes once and appends
 * each to the list of its level, so every list keeps arrival order. One unknown level discards the
 * partial grouping and returns an error.
 */
#include "commands/supergraph/build/schema_diff.h"

#include "pkg/printf/printf.h"

namespace qox::commands::supergraph::build {

Result<GroupedChanges> group(const gql::GenerateApiDiffResponse& resp) {
  GroupedChanges g;
  const auto diff = resp.GetGenerateApiDiff().GetGraphql_schema_diff_v1();
  for (const auto& c : diff.GetChanges()) {
    const gql::CriticalityLevel& level = c.GetCriticality().GetLevel();
    if (level == gql::CriticalityLevelBreaking) {
      g.Breaking.push_back(c);
    } else if (level == gql::CriticalityLevelDangerous) {
      g.Dangerous.push_back(c);
    } else if (level == gql::CriticalityLevelNonBreaking) {
      g.NonBreaking.push_back(c);
    } else {
      // The comparison is exact, so a variant such as "breaking" ends up here.
      return Fail(Errorf("Unknown criticaly level for diff: %s", level.String()));
    }
  }
  return g;
}

std::string diffConsoleUrl(const std::string& consoleHost, const std::string& project, const std::string& newVersion,
                           const std::string& oldVersion) {
  return Sprintf("%s/project/%s/build/%s/builds/compare-builds/%s", consoleHost, project, newVersion, oldVersion);
}

}  // namespace qox::commands::supergraph::build
