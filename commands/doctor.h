// The `doctor` command: checks that docker, its engine and the Docker
// Compose plugin (of a recent enough version) are there, and reports the
// findings as a table, JSON or YAML.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewDoctorCmd(qox::context::ExecutionContext& ec);

// The lowest Docker Compose version doctor accepts.
inline constexpr const char* kMinDockerComposeVersion = "v2.27.1";

// Whether a `docker compose version --short` text ("2.27.1",
// "2.29.1-desktop.1") is at least kMinDockerComposeVersion. Anything that
// is not three dot-separated decimal numbers fails, a leading "v" included.
bool IsDockerComposeVersionValid(std::string_view version);

}  // namespace qox::commands
