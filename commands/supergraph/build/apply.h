// `supergraph build apply <supergraph-build-version>`: makes a build the one
// that serves its project, on the hosted or on a self-hosted data plane.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::supergraph::build {

struct ApplyOptions {
  std::string BuildVersion;  // <supergraph-build-version>, as typed
  ProjectLookup Lookup;

  RunParts Run;
};

std::unique_ptr<cli::Command> NewCmdApply(qox::context::ExecutionContext& ec,
                                          std::function<Err(const ApplyOptions&)> runF = nullptr);

// Applies the build, prints the GraphQL endpoint (hosted) or the
// observability host name (self-hosted), then logs the success line.
Err runApply(const ApplyOptions& opts);

}  // namespace qox::commands::supergraph::build
