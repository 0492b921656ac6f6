/*
 * Registers `upgrade-graphqlconfig-aggregate` by passing the GraphqlConfigAggregate upgrade kind,
 * name and short text to NewMetadataUpgradeCmd, forwarding runF.
 */
#include "commands/codemod/metadata_upgrade.h"

namespace qox::commands::codemod {

std::unique_ptr<cli::Command> UpgradeGraphqlConfigAggregateCmd(
    qox::context::ExecutionContext& ec, std::function<Err(const MetadataUpgradeOptions&)> runF) {
  return NewMetadataUpgradeCmd(ec, MetadataUpgrade::GraphqlConfigAggregate, "upgrade-graphqlconfig-aggregate",
                               "Upgrade GraphqlConfig to support aggregates", std::move(runF));
}

}  // namespace qox::commands::codemod
