// `supergraph build set-self-hosted-engine-url <url> --build-version <v>`:
// records where a self-hosted engine serves one supergraph build.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::commands::supergraph::build {

struct SetSelfHostedEngineURLOptions {
  std::string URL;           // <url>, as typed
  std::string BuildVersion;  // --build-version (required)
  std::string Project;       // --project
  std::string ContextName;   // --context
  bool CI = false;           // --ci

  RunParts Run;
  ctxutils::Lookups Lookups;  // the project of the flag, else of the selected context
};

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF = nullptr);

// Records the address unchanged and prints graphql_url, console_url and
// project_name (the --out format compared as typed).
Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts);

}  // namespace qox::commands::supergraph::build
