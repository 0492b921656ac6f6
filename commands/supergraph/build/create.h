// `supergraph build create`: a new supergraph build on the control plane,
// from the local metadata (cloud, or self-hosted with the artifacts written
// to --output-dir) or composed from existing subgraph builds (the compose
// flags).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::supergraph::build {

// The cloud build's options; the config is a supergraph's.
struct CreateOptions : CloudBuildOptions {
  std::string Supergraph;                     // --supergraph: the context's supergraph config when empty
  std::vector<std::string> SubgraphVersions;  // --subgraph-version name:version (compose)
  std::string BaseSupergraphVersion;          // --base-supergraph-version (compose)
  std::string OutputDir;                      // --output-dir (self-hosted)
  bool NoDiff = false;                        // --no-diff
  bool BaseSupergraphOnApplied = false;       // --base-supergraph-on-applied (compose)

  // Which flags were given on the command line, whatever their value.
  bool ProjectSet = false;
  bool NoBuildConnectorsSet = false;
  bool TargetEnvFileSet = false;

  bool NoPrompt = false;  // --no-prompt: no confirmation of a config that looks meant for local builds
  // A path made absolute against the working directory.
  std::function<Result<std::string>(const std::string& path)> Abs;
};

// The command; it calls runF with the options when given, else runCreate.
std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF = nullptr);

// Chooses the mode (compose when a compose flag is given; self-hosted by
// the project's data plane), builds and prints the result; a cloud build is
// followed by the schema diff against the applied build and a console hint.
Err runCreate(const CreateOptions& opts);

}  // namespace qox::commands::supergraph::build
