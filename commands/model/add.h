// The `model add` command: Models from the collections of a DataConnectorLink.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/metadata_tool.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::model {

struct AddOptions {
  std::string ConnectorLink;   // <connector-link-name>
  std::string CollectionName;  // <collection-name>
  MetadataToolRun Run;  // flags and the parts of the run
};

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF = nullptr);
Err runAdd(const AddOptions& opts);

}  // namespace qox::commands::model
