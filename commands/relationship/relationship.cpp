/*
 * Builds the `relationship` group with add as its only command, filed under the root's "metadata"
 * help group.
 */
#include "commands/relationship/relationship.h"

#include "commands/common/common.h"
#include "commands/relationship/add.h"

namespace qox::commands::relationship {

std::unique_ptr<cli::Command> NewCmdRelationship(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("relationship", "Perform Relationship related operations", "metadata", {"relationships"});
  cmd->AddCommand(NewCmdAdd(ec));
  return cmd;
}

}  // namespace qox::commands::relationship
