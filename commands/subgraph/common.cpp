#include "commands/subgraph/common.h"

#include "pkg/error/error.h"
#include "pkg/subgraph/create.h"

namespace qox::commands::subgraph {

Err AddToTargetSupergraphs(const std::function<Result<std::string>()>& getwd, const std::vector<std::string>& targets,
                           const std::string& config, const log::Logger& logger, const std::string& op,
                           const std::function<void(const std::string& target, const std::string& supergraph)>& added) {
  using interror::E;
  for (const std::string& target : targets) {
    auto supergraph = AbsPath(getwd, target);
    if (!supergraph) {
      return E(op, Errorf("Failed to calculate absolute path for %q: %w", target, supergraph.error()));
    }
    auto wd = getwd();
    if (!wd) return E(op, Errorf("Failed to find current working directory: %w", wd.error()));
    if (Err err = qox::subgraph::AddToSupergraph(*supergraph, config, *wd, logger)) {
      return E(op, Errorf("Failed adding to %q: %w", target, err));
    }
    added(target, *supergraph);
  }
  return nullptr;
}

}  // namespace qox::commands::subgraph
