// `subgraph build create`: a build of one subgraph on the control plane,
// after its connectors are built (unless switched off or self-hosted).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::subgraph::build {

// The cloud build's options; the config is a subgraph's.
struct CreateOptions : supergraph::build::CloudBuildOptions {
  std::string Subgraph;  // --subgraph: the context's subgraph config when empty
};

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

// Builds the subgraph's connectors, then the subgraph, and prints the
// subgraph build version.
Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::subgraph::build
