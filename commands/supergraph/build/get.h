// `supergraph build get [supergraph-build-version]`: lists the supergraph
// builds of a project, or shows one build with the subgraph builds it was
// composed from.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::supergraph::build {

struct GetOptions {
  std::string Version;  // [supergraph-build-version]; empty: list
  ProjectLookup Lookup;

  RunParts Run;
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);

Err runGet(const GetOptions& opts);

}  // namespace qox::commands::supergraph::build
