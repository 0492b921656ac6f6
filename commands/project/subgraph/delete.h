// `project subgraph delete <subgraph-name>`: deletes a subgraph of a project
// after a confirmation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::commands::project::subgraph {

struct DeleteOptions {
  std::string Subgraph;  // <subgraph-name>
  std::string Project;   // --project
  std::string ContextName;   // --context
  bool CI = false;       // --ci

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project of the flag, else of the selected context
  // Asks whether to delete the subgraph (nothing is asked under --no-prompt);
  // "Operation cancelled. ..." when the answer is no.
  std::function<Err(const std::string& subgraph, const std::string& project)> Confirm;
};

std::unique_ptr<cli::Command> NewCmdDelete(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DeleteOptions&)> runF = nullptr);

// A declined confirmation is logged and is no failure.
Err runDelete(const DeleteOptions& opts);

}  // namespace qox::commands::project::subgraph
