// `supergraph build set-self-hosted-engine-url <url> --build-version <v>`:
// records where a self-hosted engine serves one supergraph build.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/project/common/common.h"
#include "commands/supergraph/build/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::supergraph::build {

// The project's options and --build-version (required).
struct SetSelfHostedEngineURLOptions : project::EngineURLOptions {
  std::string BuildVersion;
};

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF = nullptr);

// Records the address unchanged and prints graphql_url, console_url and
// project_name (the --out format compared as typed).
Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts);

}  // namespace qox::commands::supergraph::build
