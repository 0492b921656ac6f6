// What commands of the `project` group and their kin share: telling a
// declined confirmation from a failure, and the result of pointing a project
// or a build at a self-hosted engine.
#pragma once

#include <string>

#include "commands/common/run_parts.h"
#include "pkg/errs/errs.h"

namespace qox::commands::project {

// The error is a declined confirmation ("Operation cancelled ...").
bool IsCancelled(const Err& err);

// What pointing a project or a build at a self-hosted engine shows: its
// GraphQL address, the project's console address and the project, in the
// --out format.
Err PrintSelfHostedEngineURL(const RunParts& run, const std::string& url, const std::string& project);

}  // namespace qox::commands::project
