// Running a connector once on this machine: a free port, `docker compose run`
// of its service with the port published, the health poll, and removing the
// container. Docker is driven through argument vectors; variable values reach
// it through its environment only.
//
//   auto port = connector::GetRandomOpenPort();
//   auto id = connector::BringUpDockerContainer(ctx, *port, "app", envVars, dockerOpts);
//   Err err = connector::PollHealthy(ctx, *port, *client, logger);
//   connector::TearDownDockerContainer(out, source, *id, event, logger);
//
// The container must be gone on every way out once it may exist, an
// interrupt included: the caller holds a process::PendingCleanup from before
// BringUpDockerContainer until TearDownDockerContainer has returned, and the
// removal runs on a context of its own that the run's cancellation does not
// end.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "pkg/configdoc/connector.h"
#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"

namespace qox::telemetry {
class CliEvent;
}
namespace qox::httpclient {
class HttpClient;
}

namespace qox::connector {

// How long PollHealthy waits for the connector at most, and between tries.
inline constexpr std::chrono::seconds kHealthPollLimit{300};
inline constexpr std::chrono::milliseconds kHealthPollTick{10};

struct DockerContainerOpts {
  configdoc::ConnectorDoc ConnectorConfig;  // with its file path
  std::vector<std::string> EnvFiles;
  std::ostream* Out = nullptr;  // the run's standard output
  telemetry::CliEvent* TelemetryEvent = nullptr;
  log::Logger Logger;
};

// A TCP port that was free a moment ago (the system's choice), as decimal text.
Result<std::string> GetRandomOpenPort();

// `docker compose -f <dir>/compose.yaml run -Td --publish PORT:8080 --build
// -e NAME... SERVICE` with every merged variable of the connector (its env
// file, envFiles, envVars) in docker's environment. The container id is the
// last line of the output. Errors: a merge failure unchanged; "failed to
// bring up docker container: %w" (with "error-context" and "hub-connector" in
// the usage event).
Result<std::string> BringUpDockerContainer(const runctx::Context& ctx, const std::string& port,
                                           const std::string& subgraphName, const env::EnvMap& envVars,
                                           const DockerContainerOpts& opts);

// `docker rm ID --force`, on a context of its own limited to
// process::kCleanupLimit (the run's may already be cancelled: the removal
// must still happen), in a process group the terminal's ^C does not reach. An
// empty id fails without running docker. A failure of
// docker puts its output into "error-context" and hubConnector into
// "hub-connector".
Err TearDownDockerContainer(std::ostream& out, const std::string& hubConnector, const std::string& containerID,
                            telemetry::CliEvent* event, const log::Logger& logger);

// GETs http://<local dev host>:PORT/health every tick until one answers 200
// or limit passes; then the last failure: "Timed out after %s: %w" for a
// request that failed, "Connector service replied with status code: %d" for
// another status.
Err PollHealthy(const runctx::Context& ctx, const std::string& port, const httpclient::HttpClient& client,
                const log::Logger& logger, std::chrono::milliseconds limit = kHealthPollLimit);

// A duration as "5m0s", "1.5s" or "300ms".
std::string FormatDuration(std::chrono::milliseconds d);

}  // namespace qox::connector
