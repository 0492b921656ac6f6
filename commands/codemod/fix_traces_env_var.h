// `codemod fix-traces-env-var`: renames the connector variable
// OTEL_EXPORTER_OTLP_TRACES_ENDPOINT to OTEL_EXPORTER_OTLP_ENDPOINT in the
// connector configs' env mappings, in the Compose service that runs each
// connector and in the env files that service reads, file by file as the
// user agrees.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/cmdprompter/cmdprompter.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}

namespace qox::commands::codemod {

inline constexpr const char* kOldTracesEnvVar = "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT";
inline constexpr const char* kNewTracesEnvVar = "OTEL_EXPORTER_OTLP_ENDPOINT";

struct UpdateTracesEnvVarOptions {
  std::string Dir;  // --dir: a directory in the project

  RunParts Run;
  std::function<Result<std::string>()> Getwd;
  cmdprompter::Terminal Term;  // where the questions are asked
};

std::unique_ptr<cli::Command> UpdateTracesEnvVar(qox::context::ExecutionContext& ec,
                                                 std::function<Err(const UpdateTracesEnvVarOptions&)> runF = nullptr);
Err runUpdateTracesEnvVar(const UpdateTracesEnvVarOptions& opts);

// What examining one file gives: nothing to do, an error, or an update to
// run when the user agrees. Fatal: the file cannot be read as a Compose
// file, which ends the command.
struct Examined {
  Err Error;
  Err Fatal;
  std::function<Err()> Update;  // set when an update is needed
};

// The directories inside "connector" under each subgraph's generator root.
Result<std::vector<std::string>> getPresumedConnectorDirs(const std::vector<std::string>& subgraphFiles);
// Their connector config files, each once.
Result<std::vector<std::string>> getPresumedConnectorConfigurationFiles(const std::vector<std::string>& subgraphFiles);
// "compose.yaml" and "docker-compose.yaml" in each directory, each once.
Result<std::vector<std::string>> getPresumedDockerComposeFiles(const std::vector<std::string>& dirs);
Examined connectorUpdater(const std::string& path, const log::Logger& logger);
Examined dockerComposeUpdater(const std::string& path, const log::Logger& logger, const cmdprompter::Terminal& term);

}  // namespace qox::commands::codemod
