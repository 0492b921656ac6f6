// The schema changes between two supergraph builds as the control plane
// reports them: grouped by criticality, and the console page that compares
// the two builds. Used by `supergraph build diff` and by the schema diff
// after a cloud build.
#pragma once

#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/gql/generated/generated.h"

namespace qox::commands::supergraph::build {

using SchemaChange = gql::GenerateApiDiffGenerateApiDiffGraphql_schema_diff_v1GraphQLSchemaDiffV1ChangesChange;

// The changes of each level, each list in the order received.
struct GroupedChanges {
  std::vector<SchemaChange> Breaking;
  std::vector<SchemaChange> Dangerous;
  std::vector<SchemaChange> NonBreaking;
};

// Sorts the changes by their level: exactly "BREAKING", "DANGEROUS" or
// "NON_BREAKING". Any other level fails with "Unknown criticaly level for
// diff: %s".
Result<GroupedChanges> group(const gql::GenerateApiDiffResponse& resp);

// "<console host>/project/<project>/build/<new>/builds/compare-builds/<old>"
std::string diffConsoleUrl(const std::string& consoleHost, const std::string& project, const std::string& newVersion,
                           const std::string& oldVersion);

}  // namespace qox::commands::supergraph::build
