#include "commands/connectorlink/connectorlink.h"

#include "commands/common/common.h"
#include "commands/connectorlink/show.h"

namespace qox::commands::connectorlink {

std::unique_ptr<cli::Command> NewCmdConnectorLink(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("connector-link", "Perform DataConnectorLink related operations", "metadata", {"connector-links"});
  cmd->AddCommand(NewCmdShow(ec));
  return cmd;
}

}  // namespace qox::commands::connectorlink
