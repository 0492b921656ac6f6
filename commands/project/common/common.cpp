#include "commands/project/common/common.h"

namespace qox::commands::project {

bool IsCancelled(const Err& err) { return err && err.Message().find("Operation cancelled") != std::string::npos; }

}  // namespace qox::commands::project
