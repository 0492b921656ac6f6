#include "commands/plugins/plugins.h"

#include "commands/common/common.h"
#include "commands/plugins/install.h"
#include "commands/plugins/list.h"
#include "commands/plugins/uninstall.h"
#include "commands/plugins/upgrade.h"
#include "pkg/plugins/plugins.h"

namespace qox::commands::plugins {

namespace {

// The web address of the index repository.
std::string IndexWebAddress() {
  std::string url = qox::plugins::PluginIndexURL();
  if (url.ends_with(".git")) url.resize(url.size() - 4);
  return url;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdPlugins(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("plugins", "Manage plugins for the CLI", "other", {"plugin"});
  cmd->Long =
      "The functionality of the CLI can be extended by using plugins. For a list of all available plugins, run "
      "``qox plugins list``, or visit this repository: " +
      IndexWebAddress() + ".\n\nIf you're interested in contributing, please open a PR against this repo.";
  cmd->AddCommand(NewCmdList(ec));
  cmd->AddCommand(NewCmdInstall(ec));
  cmd->AddCommand(NewCmdUninstall(ec));
  cmd->AddCommand(NewCmdUpgrade(ec));
  return cmd;
}

}  // namespace qox::commands::plugins
