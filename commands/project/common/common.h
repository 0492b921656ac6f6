// What commands of the `project` group and their kin share: telling a
// declined confirmation from a failure, and pointing a project or a build at
// a self-hosted engine.
#pragma once

#include <functional>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/context/ctxutils/lookups.h"
#include "pkg/errs/errs.h"

namespace qox::commands::project {

// The error is a declined confirmation ("Operation cancelled ...").
bool IsCancelled(const Err& err);

// What pointing a project or a build at a self-hosted engine shows: its
// GraphQL address, the project's console address and the project, in the
// --out format.
Err PrintSelfHostedEngineURL(const RunParts& run, const std::string& url, const std::string& project);

// What the set-self-hosted-engine-url commands of a project and of a build
// take.
struct EngineURLOptions {
  std::string URL;          // <url>, as typed
  std::string Project;      // --project
  std::string ContextName;  // --context
  bool CI = false;          // --ci

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project of the flag, else of the selected context
};

// Takes <url> and the parts of the run of cmd into opts.
void BindEngineURLRun(qox::context::ExecutionContext& ec, cli::Command& cmd, const cli::Args& args,
                      EngineURLOptions& opts);

// With the spinner turning: the project (ProjectNameMissingErr under the
// run's op when there is none, the lookup's own failure logged at debug level
// first when debugLookup), record(project) asking the control plane (its
// failure sanitized), then PrintSelfHostedEngineURL.
Err SetSelfHostedEngineURL(const EngineURLOptions& opts, bool debugLookup,
                           const std::function<Err(const std::string& project)>& record);

}  // namespace qox::commands::project
