// The connector directories of a subgraph: every directory directly inside
// "connector" under the subgraph's generator root.
#pragma once

#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::codemod {

// "<subgraph config dir>/<rootPath>/connector".
std::string ConnectorRootOf(const std::string& subgraphFile, const types::subgraph::Subgraph& doc);

// The subdirectories of ConnectorRootOf in name order; none when it does not
// exist. A listing failure is returned as the file system gives it.
Result<std::vector<std::string>> ConnectorDirsOf(const std::string& subgraphFile,
                                                 const types::subgraph::Subgraph& doc);

}  // namespace qox::codemod
