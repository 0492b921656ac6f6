#include "commands/connectorlink/connectorlink.h"

#include "commands/common/common.h"

namespace qox::commands::connectorlink {

std::unique_ptr<cli::Command> NewCmdConnectorLink(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("connector-link", "Perform DataConnectorLink related operations", "metadata", {"connector-links"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::connectorlink
