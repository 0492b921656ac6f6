// The `model update` command: Models refreshed from their DataConnectorLink's schema.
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

struct UpdateOptions {
  std::string ModelName;  // <model-name>
  MetadataToolRun Run;  // flags and the parts of the run
};

std::unique_ptr<cli::Command> NewCmdUpdate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const UpdateOptions&)> runF = nullptr);
Err runUpdate(const UpdateOptions& opts);

}  // namespace qox::commands::model
