// `supergraph build diff <build-version-1> <build-version-2>`: the changes of
// the GraphQL schema from one build of a project to another; fails after
// printing them when one is breaking.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::supergraph::build {

struct DiffOptions {
  std::string OldVersion;  // <build-version-1>, trimmed: the reference build
  std::string NewVersion;  // <build-version-2>, trimmed: the compared build
  ProjectLookup Lookup;

  RunParts Run;
  std::string ConsoleHost;  // the built-in console host (not the configured one)
};

std::unique_ptr<cli::Command> NewCmdDiff(qox::context::ExecutionContext& ec,
                                         std::function<Err(const DiffOptions&)> runF = nullptr);

Err runDiff(const DiffOptions& opts);

}  // namespace qox::commands::supergraph::build
