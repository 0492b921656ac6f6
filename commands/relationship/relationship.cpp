#include "commands/relationship/relationship.h"

#include "commands/common/common.h"

namespace qox::commands::relationship {

std::unique_ptr<cli::Command> NewCmdRelationship(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("relationship", "Perform Relationship related operations", "metadata", {"relationships"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::relationship
