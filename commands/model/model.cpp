#include "commands/model/model.h"

#include "commands/common/common.h"

namespace qox::commands::model {

std::unique_ptr<cli::Command> NewCmdModel(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("model", "Perform Model related operations", "metadata", {"models"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::model
