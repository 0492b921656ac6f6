// `project init [project-name]`: ties the local project to a control-plane
// project (a new one with the supergraph's subgraphs, or an existing one),
// writes the cloud env file and records both in the project context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/flags.h"
#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::types {
template <class T>
struct SrcInfo;
}
namespace qox::types::supergraph {
struct Supergraph;
}

namespace qox::commands::project {

struct InitOptions {
  std::string Name;             // [project-name]; empty: the control plane picks one
  std::string ContextName;      // --context
  bool ContextGiven = false;    // --context was on the command line
  bool CI = false;              // --ci
  std::string Supergraph;       // --supergraph
  std::string WithProject;      // --with-project
  std::string EnvFileName;      // --env-file-name
  std::string FromEnvFile;      // --from-env-file
  commands::UUIDFlag DataPlaneID;  // --data-plane-id
  std::string Plan;             // --plan
  bool NoPrompt = false;        // the root's --no-prompt

  RunParts Run;
  std::function<Result<std::string>()> Getwd;  // the working directory
  // The supergraph config of the flag, else of the selected context; the
  // context's local env file, found from the working directory's project
  // (none with ci, or when the context cannot be read).
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF = nullptr);

Err runInit(const InitOptions& opts);

}  // namespace qox::commands::project
