/*
 * Builds the `codemod` command group. Each subcommand is made by a factory from the same execution
 * context and added in list order. The group then declares the help groups that its subcommands
 * name through their GroupID.
 */
#include "commands/codemod/codemod.h"

#include <functional>
#include <vector>

#include "commands/codemod/fix_traces_env_var.h"
#include "commands/codemod/metadata_upgrade.h"
#include "commands/codemod/rename_graphql_prefixes.h"
#include "commands/codemod/upgrade_context_v2v3.h"
#include "commands/codemod/upgrade_project_v2v3.h"
#include "commands/codemod/upgrade_supergraph_v1v2.h"
#include "commands/common/common.h"

namespace qox::commands::codemod {

std::unique_ptr<cli::Command> NewCmdCodemod(qox::context::ExecutionContext& ec) {
  auto cmd = NewGroup("codemod", "Perform transformations on your Trelvo project directory", "utils");
  using Factory = std::function<std::unique_ptr<cli::Command>(qox::context::ExecutionContext&)>;
  // The subcommands in the order help lists them.
  const std::vector<Factory> subcommands = {
      [](auto& c) { return NewCmdUpgradeSupergraphV1V2(c); },
      [](auto& c) { return NewCmdUpgradeProjectV2V3(c); },
      [](auto& c) { return NewCmdUpgradeContextV2V3(c); },
      [](auto& c) { return UpdateTracesEnvVar(c); },
      [](auto& c) { return UpgradeObjectBoolExpsCmd(c); },
      [](auto& c) { return UpgradeGraphqlConfigAggregateCmd(c); },
      [](auto& c) { return RenameGraphqlPrefixesCmd(c); },
  };
  // Each factory is called once, in list order, when the group is built rather than when a
  // subcommand is invoked.
  for (const Factory& make : subcommands) cmd->AddCommand(make(ec));
  // These IDs must match the GroupID strings the subcommands set: the metadata upgrade commands
  // use "metadata-upgrade" and rename-graphql-prefixes uses "metadata-refactor".
  cmd->AddGroup({"metadata-refactor", "Refactor supergraph metadata"});
  cmd->AddGroup({"metadata-upgrade", "Upgrade supergraph metadata"});
  cmd->AddGroup({"config-upgrade", "Upgrade project configuration"});
  return cmd;
}

}  // namespace qox::commands::codemod
