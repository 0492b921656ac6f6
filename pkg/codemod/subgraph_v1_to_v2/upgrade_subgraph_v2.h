// Step 2 of the project upgrade: every subgraph config the project's v2
// supergraph configs name goes from v1 to v2, with an env mapping of every
// variable of its env file. A config that cannot be upgraded is reported and
// left as it was.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::codemod::subgraph_v1_to_v2 {

struct UpgradeSubgraphV1ToV2Opts {
  const log::Logger* Logger = nullptr;
  std::vector<std::string> SupergraphFiles;  // the ordered supergraph config list
  std::string WorkingDir;
  std::ostream* Out = nullptr;
  cmdprompter::Terminal Term;  // where the questions are asked
};

// Fails only when a question fails or the subgraph configs cannot be listed.
Err UpgradeSubgraphV1ToV2(const UpgradeSubgraphV1ToV2Opts& opts);

// The env file of the config at path: its envFile, else the user's choice
// ("" for none).
Result<std::string> getEnvFileForSubgraph(const types::subgraph::Subgraph& doc, const std::string& path,
                                          const log::Logger& logger, const cmdprompter::Terminal& term = {});
// Sets the document's envMapping to every variable of the env file (none when
// the file has none).
Err generateSubgraphEnvMappingFromEnvFile(const std::string& envFile, types::subgraph::Subgraph& doc,
                                          const log::Logger& logger);

}  // namespace qox::codemod::subgraph_v1_to_v2
