/*
 * Registers `upgrade-object-boolean-expression-types` by passing the ObjectBoolExps upgrade kind,
 * name and short text to NewMetadataUpgradeCmd, forwarding runF unchanged.
 */
#include "commands/codemod/metadata_upgrade.h"

namespace qox::commands::codemod {

std::unique_ptr<cli::Command> UpgradeObjectBoolExpsCmd(qox::context::ExecutionContext& ec,
                                                       std::function<Err(const MetadataUpgradeOptions&)> runF) {
  return NewMetadataUpgradeCmd(ec, MetadataUpgrade::ObjectBoolExps, "upgrade-object-boolean-expression-types",
                               "Upgrade object boolean expression types metadata", std::move(runF));
}

}  // namespace qox::commands::codemod
