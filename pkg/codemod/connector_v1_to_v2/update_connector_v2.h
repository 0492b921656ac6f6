// Step 3 of the project upgrade: the v1 connector configs below the
// "connector" directories of the project's subgraphs go to v2, with an env
// mapping of every variable of their env file. A config that cannot be
// upgraded is reported and left as it was.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/connector/v1/v1.h"

namespace qox::codemod::connector_v1_to_v2 {

struct UpgradeConnectorToV2Opts {
  const log::Logger* Logger = nullptr;
  std::vector<std::string> SupergraphFiles;  // the ordered supergraph config list
  std::string WorkingDir;
  std::ostream* Out = nullptr;
  cmdprompter::Terminal Term;  // where the questions are asked
};

// Fails only when a question fails or the subgraph configs cannot be listed.
Err UpgradeConnectorToV2(const UpgradeConnectorToV2Opts& opts);

Result<std::string> getEnvFileForConnector(const types::connector::Connector& doc, const std::string& path,
                                           const log::Logger& logger, const cmdprompter::Terminal& term = {});
Err generateConnectorEnvMappingFromEnvFile(const std::string& envFile, types::connector::Connector& doc,
                                           const log::Logger& logger);
// The directory named "connector" directly in the subgraph's generator root.
Result<std::vector<std::string>> getConnectorDirsUnderSubgraph(const std::string& subgraphFile,
                                                               const std::string& workingDir,
                                                               const log::Logger& logger);
// The v1 connector configs below the directories, walked in name order.
Result<std::vector<std::string>> getConnectorConfigFilesUnderConnectorDirs(const std::vector<std::string>& dirs,
                                                                           const log::Logger& logger);
// Logs the notices about region configurations, which need hand work in v2.
void checkAndInformForRegionConfiguration(const types::connector::v1::ConnectorV1& doc, const log::Logger& logger);

}  // namespace qox::codemod::connector_v1_to_v2
