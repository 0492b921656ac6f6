// `subgraph build get [subgraph-build-version]`: lists the subgraph builds of
// a project, or shows one of them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::subgraph::build {

using supergraph::build::ProjectLookup;

struct GetOptions {
  std::string Version;  // [subgraph-build-version]; empty: list
  ProjectLookup Lookup;

  RunParts Run;
};

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF = nullptr);

Err runGet(const GetOptions& opts);

}  // namespace qox::commands::subgraph::build
