// The `doctor` command: checks that docker, its engine and the Docker
// Compose plugin (of a recent enough version) are there, and reports the
// findings as a table, JSON or YAML.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/output/format.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::doctor {

// What the command works with, filled when it runs.
struct DoctorOptions {
  std::string Version;    // the tool's version, as shown
  RunParts Run;
};

// The command; it calls runF with the options when given, else runDoctor.
std::unique_ptr<cli::Command> NewCmdDoctor(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DoctorOptions&)> runF = nullptr);

// Runs the checks (docker found on PATH) and prints the findings; a missing
// docker is a finding, not an error.
Err runDoctor(const DoctorOptions& opts);

// The lowest Docker Compose version doctor accepts.
inline constexpr const char* kMinDockerComposeVersion = "v2.27.1";

// Whether a `docker compose version --short` text ("2.27.1",
// "2.29.1-desktop.1") is at least kMinDockerComposeVersion. Anything that
// is not three dot-separated decimal numbers fails, a leading "v" included.
bool IsDockerComposeVersionValid(std::string_view version);

}  // namespace qox::commands::doctor
