/*
 * Builds the `model` group in the "metadata" category with the alias "models", holding the add and
 * update subcommands on one execution context.
 */
#include "commands/model/model.h"

#include "commands/common/common.h"
#include "commands/model/add.h"
#include "commands/model/update.h"

namespace qox::commands::model {

std::unique_ptr<cli::Command> NewCmdModel(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("model", "Perform Model related operations", "metadata", {"models"});
  cmd->AddCommand(NewCmdAdd(ec));
  cmd->AddCommand(NewCmdUpdate(ec));
  return cmd;
}

}  // namespace qox::commands::model
