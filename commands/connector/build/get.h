// `connector build get [connector-build-id]`: one ConnectorBuild by its id
// (or its stored schema with --schema), or the live ConnectorBuilds of a
// project, narrowed by subgraph and connector name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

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
  // The connector config and its subgraph's name; the project of the flag,
  // else of the context found from the connector config's directory.
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);
Err runGet(const GetOptions& opts);

}  // namespace qox::commands::connector::build
