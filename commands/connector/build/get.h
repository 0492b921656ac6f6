// `connector build get [connector-build-id]`: one ConnectorBuild by its id
// (or its stored schema with --schema), or the live ConnectorBuilds of a
// project, narrowed by subgraph and connector name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::connector::build {

struct GetOptions {
  std::string BuildID;        // [connector-build-id]; empty: a list
  std::string ConnectorName;  // --connector-name
  std::string SubgraphName;   // --subgraph-name
  std::string Project;        // --project
  bool Schema = false;        // --schema
  std::string Connector;      // --connector: the connector config naming the subgraph and connector
  std::string ContextName;    // --context
  bool CI = false;            // --ci

  RunParts Run;
  // The subgraph and connector names of the connector config at path;
  // "Could not get Connector config: %w" or "Subgraph not found: %w".
  std::function<Err(const std::string& path, std::string& subgraph, std::string& connector)> ConnectorNames;
  // The trimmed --project, else the selected context's project (found from
  // configPath's directory when given); messages::ErrProjectNameNotFound when none.
  std::function<Result<std::string>(const std::string& project, const std::string& configPath,
                                    const std::string& contextName, bool ci)>
      ProjectName;
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);
Err runGet(const GetOptions& opts);

}  // namespace qox::commands::connector::build
