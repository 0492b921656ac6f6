// The `supergraph build local` command: builds the supergraph through the
// control plane's metadata build service and writes the local engine's
// artifacts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::gql {
class Client;
}
namespace qox::supergraph {
struct BuildErrorRun;
}
namespace qox::types {
template <class T>
struct SrcInfo;
namespace supergraph {
struct Supergraph;
}
}  // namespace qox::types

namespace qox::commands::supergraph::build {

using SupergraphConfigDoc = types::SrcInfo<types::supergraph::Supergraph>;

// What the command works with: its flags, then what it takes from the run.
struct LocalOptions {
  std::string OutputDir;              // --output-dir: the project root's engine/build when empty
  std::string Supergraph;             // --supergraph: the context's supergraph config when empty
  std::vector<std::string> EnvVars;   // --env key=val
  std::vector<std::string> EnvFiles;  // --env-file: the context's local env file when none
  std::string ContextName;            // --context
  bool CI = false;                    // --ci: the project context is not read

  RunParts Run;
  bool NoPrompt = false;  // --no-prompt: no confirmation of a config that looks meant for cloud builds
  std::shared_ptr<const gql::Client> ZyvClient;
  // What a failed build's error mapping reports with (the run's logger,
  // standard error and crash scope); Run.Logger and Run.ErrOut alone when none.
  std::shared_ptr<const qox::supergraph::BuildErrorRun> BuildErrors;
  // The supergraph config of the flag, else of the selected context; the
  // env files of the flags, else the context's local env file; the project
  // root above the config.
  ctxutils::Lookups Lookups;
};

// The command; it calls runF with the options when given, else runLocal.
std::unique_ptr<cli::Command> NewCmdLocal(qox::context::ExecutionContext& ec,
                                          std::function<Err(const LocalOptions&)> runF = nullptr);

// Resolves the config, env inputs and output directory, runs the local
// build, then logs its warnings and prints the hints.
Err runLocal(const LocalOptions& opts);

}  // namespace qox::commands::supergraph::build
