// What the commands of the `supergraph build` and `subgraph build` groups
// share: the project and self-hosted lookups of a run, and printing a
// record as JSON or YAML.
#pragma once

#include <functional>
#include <string>

#include "commands/project/common/common.h"
#include "pkg/errs/errs.h"

namespace qox::commands::supergraph::build {

using project::RunParts;
using project::SpinnerScope;

// Where a build command takes its project and data-plane kind from.
struct ProjectLookup {
  std::string Project;  // --project, as typed
  std::string Context;  // --context
  bool CI = false;      // --ci: the project context is not read
  bool SelfHosted = false;     // --self-hosted-data-plane
  bool SelfHostedSet = false;  // ... given on the command line

  // The project of the selected context (unless --ci).
  std::function<Result<std::string>()> ContextProject;
  // The flag when given, else the selected context's selfHostedDataPlane.
  std::function<Result<bool>()> IsSelfHosted;
};

// --project/-p, --context/-c and --ci (which exclude each other) and, when
// asked, --self-hosted-data-plane, bound to l.
void AddLookupFlags(cli::Command& cmd, ProjectLookup& l, bool selfHosted = false);

// Fills in the parts of the run of cmd and binds the lookups of l to it
// (SelfHostedSet is read from cmd's flags).
void BindRun(qox::context::ExecutionContext& ec, cli::Command& cmd, RunParts& run, ProjectLookup& l);

// --project when not empty (unchanged, blanks included), else the selected
// context's project; ProjectNameMissingErr under op when there is none.
Result<std::string> ResolveProject(const ProjectLookup& l, const std::string& op);

// The observability host name that a self-hosted apply hands back as a
// control-plane key (standard padded base64); "Error decoding control plane
// key into observability hostname: %w" when it is not base64.
Result<std::string> DecodeControlPlaneKey(const std::string& key);

}  // namespace qox::commands::supergraph::build
