// `subgraph build apply <subgraph-build-version>`: applies a subgraph build,
// which composes a new supergraph build of the project.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::subgraph::build {

using supergraph::build::ProjectLookup;

struct ApplyOptions {
  std::string BuildVersion;  // <subgraph-build-version>, as typed
  ProjectLookup Lookup;

  RunParts Run;
};

std::unique_ptr<cli::Command> NewCmdApply(qox::context::ExecutionContext& ec,
                                          std::function<Err(const ApplyOptions&)> runF = nullptr);

// Applies the build and prints the supergraph build it made: with the
// GraphQL endpoint (hosted) or the observability host name (self-hosted).
Err runApply(const ApplyOptions& opts);

}  // namespace qox::commands::subgraph::build
