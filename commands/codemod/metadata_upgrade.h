// The metadata upgrades run by the metadata tool over a supergraph's or one
// subgraph's documents: `codemod upgrade-graphqlconfig-aggregate` and
// `codemod upgrade-object-boolean-expression-types`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::codemod {

enum class MetadataUpgrade { GraphqlConfigAggregate, ObjectBoolExps };

struct MetadataUpgradeOptions {
  MetadataUpgrade Which = MetadataUpgrade::GraphqlConfigAggregate;
  std::string Supergraph;  // --supergraph
  std::string Subgraph;    // --subgraph: wins over the supergraph config
  std::string ContextName;  // --context
  bool CI = false;         // --ci

  RunParts Run;
  // The project root; config paths from the flag, else the selected
  // context (the readers' own errors).
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> UpgradeGraphqlConfigAggregateCmd(
    qox::context::ExecutionContext& ec, std::function<Err(const MetadataUpgradeOptions&)> runF = nullptr);
std::unique_ptr<cli::Command> UpgradeObjectBoolExpsCmd(
    qox::context::ExecutionContext& ec, std::function<Err(const MetadataUpgradeOptions&)> runF = nullptr);
Err runMetadataUpgrade(const MetadataUpgradeOptions& opts);

// The command both constructors make: use is the command's name.
std::unique_ptr<cli::Command> NewMetadataUpgradeCmd(qox::context::ExecutionContext& ec, MetadataUpgrade which,
                                                    const std::string& use, const std::string& shortHelp,
                                                    std::function<Err(const MetadataUpgradeOptions&)> runF);

}  // namespace qox::commands::codemod
