/*
 * Assembles the `connector-link` group, with the alias `connector-links`, and attaches add,
 * update, show and add-resources, each built against the same execution context.
 */
#include "commands/connectorlink/connectorlink.h"

#include "commands/common/common.h"
#include "commands/connectorlink/add.h"
#include "commands/connectorlink/add_resources.h"
#include "commands/connectorlink/show.h"
#include "commands/connectorlink/update.h"

namespace qox::commands::connectorlink {

std::unique_ptr<cli::Command> NewCmdConnectorLink(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("connector-link", "Perform DataConnectorLink related operations", "metadata", {"connector-links"});
  cmd->AddCommand(NewCmdAdd(ec));
  cmd->AddCommand(NewCmdUpdate(ec));
  cmd->AddCommand(NewCmdShow(ec));
  cmd->AddCommand(NewCmdAddResources(ec));
  return cmd;
}

}  // namespace qox::commands::connectorlink
