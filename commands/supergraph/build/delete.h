// `supergraph build delete <supergraph-build-version>`: deletes a build of a
// project after a confirmation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::supergraph::build {

struct DeleteOptions {
  std::string Version;  // <supergraph-build-version>, as typed
  ProjectLookup Lookup;

  RunParts Run;
  // Asks whether to delete the build (nothing is asked under --no-prompt);
  // "Operation cancelled. ..." when the answer is no.
  std::function<Err(const std::string& version)> Confirm;
};

std::unique_ptr<cli::Command> NewCmdDelete(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DeleteOptions&)> runF = nullptr);

// A declined confirmation is logged and is no failure.
Err runDelete(const DeleteOptions& opts);

}  // namespace qox::commands::supergraph::build
