#include "commands/connector/connector.h"

#include "commands/common/common.h"

namespace qox::commands::connector {

std::unique_ptr<cli::Command> NewCmdConnector(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("connector", "Perform Connector related operations", "metadata", {"connectors"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::connector
