// The `relationship add` command: Relationships from the foreign keys of a DataConnectorLink's collections.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/metadata_tool.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::relationship {

struct AddOptions {
  std::string ConnectorLink;   // <connector-link-name>
  std::string CollectionName;  // <collection-name>
  std::string FkName;          // --fk-name
  std::string FkCollection;    // --fk-collection
  MetadataToolRun Run;  // flags and the parts of the run
};

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF = nullptr);
Err runAdd(const AddOptions& opts);

}  // namespace qox::commands::relationship
