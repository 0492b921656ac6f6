/*
 * Builds the `plugins` group with its help text, the "other" category and the alias "plugin".
 */
#include "commands/plugins/plugins.h"

#include "commands/common/common.h"

namespace qox::commands::plugins {

std::unique_ptr<cli::Command> NewCmdPlugins(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("plugins", "Manage plugins for the CLI", "other", {"plugin"});
  (void)ec;
  return cmd;
}

}  // namespace qox::commands::plugins
