// `project set-self-hosted-engine-url <url>`: records the engine address of a
// project on a self-hosted data plane.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::commands::project {

struct SetSelfHostedEngineURLOptions {
  std::string URL;      // <url>, as typed
  std::string Project;  // --project
  std::string ContextName;  // --context
  bool CI = false;      // --ci

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project of the flag, else of the selected context
};

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF = nullptr);

// Records the address and prints graphql_url, console_url and project_name
// (the --out format compared as typed).
Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts);

}  // namespace qox::commands::project
