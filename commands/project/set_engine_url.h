// `project set-self-hosted-engine-url <url>`: records the engine address of a
// project on a self-hosted data plane.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/project/common/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::project {

using SetSelfHostedEngineURLOptions = EngineURLOptions;

std::unique_ptr<cli::Command> NewCmdSetSelfHostedEngineURL(
    qox::context::ExecutionContext& ec, std::function<Err(const SetSelfHostedEngineURLOptions&)> runF = nullptr);

// Records the address and prints graphql_url, console_url and project_name
// (the --out format compared as typed).
Err runSetSelfHostedEngineURL(const SetSelfHostedEngineURLOptions& opts);

}  // namespace qox::commands::project
