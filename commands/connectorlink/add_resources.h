// The `connector-link add-resources` command: the metadata tool adds every
// Model, Command and Relationship a DataConnectorLink's schema offers.
#pragma once

#include <functional>
#include <memory>

#include "commands/connectorlink/show.h"
#include "pkg/cli/command.h"

namespace qox::commands::connectorlink {

struct AddResourcesOptions : ShowOptions {
  bool ContextGiven = false;       // --context given on the command line
};

std::unique_ptr<cli::Command> NewCmdAddResources(qox::context::ExecutionContext& ec,
                                                 std::function<Err(const AddResourcesOptions&)> runF = nullptr);
Err runAddResources(const AddResourcesOptions& opts);

}  // namespace qox::commands::connectorlink
