/*
 * Finds a free local port, starts a connector's compose service in a detached container with that
 * port published to the service's 8080, polls the service's health endpoint until it answers 200,
 * and removes the container by its id. BringUpDockerContainer returns the id that
 * TearDownDockerContainer later needs. Both send docker's combined output to the caller's stream
 * and keep a copy for the usage event on failure. PollHealthy polls the same port text that was
 * published, and FormatDuration renders its limit in the timeout message.
 */
#include "pkg/connector/local_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "pkg/connector/env.h"
#include "pkg/connector/init.h"
#include "pkg/exec/exec.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/termwriter/terminal_writer.h"

namespace qox::connector {

namespace {

// Reads errno when called, so it must run before any other system call, such as close, can
// overwrite it.
Err SysErr(const char* op) { return Errorf("listen tcp :0: %s: %s", op, std::strerror(errno)); }

}  // namespace

Result<std::string> GetRandomOpenPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysErr("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname then reports the chosen port. A failure of any
  // of the three calls is reported as "bind". The socket is closed before returning, so another
  // process may take the port before docker publishes it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Built before close so that the message carries the failing call's errno and not close's.
    Err err = SysErr("bind");
    ::close(fd);
    return Fail(err);
  }
  ::close(fd);
  // sin_port is in network byte order; ntohs turns it into the port number, returned as decimal
  // text, e.g. "49731".
  return std::to_string(ntohs(addr.sin_port));
}

Result<std::string> BringUpDockerContainer(const runctx::Context& ctx, const std::string& port,
                                           const std::string& subgraphName, const env::EnvMap& envVars,
                                           const DockerContainerOpts& opts) {
  auto entries = getMergedEnvs(envVars, opts.EnvFiles, opts.ConnectorConfig);
  if (!entries) return Fail(entries.error());
  const std::string configPath = opts.ConnectorConfig.FilePath.value_or("");
  const auto& def = opts.ConnectorConfig.Val.Definition.Val;

  std::vector<std::string> args = {"compose", "-f", configdoc::GetAbsContextDirPathFromConnectorConfig(configPath, "compose.yaml"),
                                   "run",     "-Td", "--publish", Sprintf("%s:8080", port), "--build"};
  // Docker takes each value from its own environment: no value is on the
  // command line.
  for (const std::string& e : *entries) {
    args.push_back("-e");
    // Only the name before the first "=" is passed; an entry without "=" is passed whole.
    args.push_back(e.substr(0, e.find('=')));
  }
  args.push_back(GetConnectorServiceName(subgraphName, def.Name.Val));
  // The merged entries become the child's environment, and each -e name takes its value from
  // there.
  auto cmd = exec::Command(ctx, "docker", args, {exec::WithEnvVars(*entries), exec::WithLogEvent(opts.Logger.Debug())});
  if (!cmd) return Fail(Errorf("failed to bring up docker container: %w", cmd.error()));
  termwriter::TerminalWriterAndTelemetryBuffer out(*opts.Out);
  // Stdout and stderr share one stream, so the captured log interleaves both.
  cmd->Stdout = exec::Output::ToStream(out.Stream());
  cmd->Stderr = exec::Output::ToStream(out.Stream());
  if (Err err = cmd->Run()) {
    if (opts.TelemetryEvent) {
      opts.TelemetryEvent->AddPayload("error-context", out.GetTelemetryLog());
      opts.TelemetryEvent->AddPayload("hub-connector", def.Source.Val);
    }
    return Fail(Errorf("failed to bring up docker container: %w", err));
  }
  std::string text = strutil::TrimSpace(out.GetTelemetryLog().Text);
  size_t nl = text.rfind('\n');
  // The id is the last line of the trimmed output: "Building\nabc123\n" trims to
  // "Building\nabc123", the last newline is found and "abc123" is returned. Output of a single
  // line is returned whole.
  return nl == std::string::npos ? text : strutil::TrimSpace(text.substr(nl + 1));
}

Err TearDownDockerContainer(std::ostream& out, const std::string& hubConnector, const std::string& containerID,
                            telemetry::CliEvent* event, const log::Logger& logger) {
  if (containerID.empty()) return NewError("no container id to remove: docker compose printed none");
  auto [ctx, cancel] = runctx::WithTimeout(runctx::Background(), process::kCleanupLimit);
  auto cmd = exec::Command(ctx, "docker", {"rm", containerID, "--force"}, {exec::WithLogEvent(logger.Debug())});
  if (!cmd) return cmd.error();
  cmd->OwnProcessGroup = true;  // a second ^C must not cut the removal short
  termwriter::TerminalWriterAndTelemetryBuffer w(out);
  cmd->Stdout = exec::Output::ToStream(w.Stream());
  cmd->Stderr = exec::Output::ToStream(w.Stream());
  if (Err err = cmd->Run()) {
    if (event) {
      event->AddPayload("error-context", w.GetTelemetryLog());
      event->AddPayload("hub-connector", hubConnector);
    }
    return err;
  }
  return nullptr;
}

// Builds hours, then minutes, then seconds, with the millisecond remainder as a fraction stripped
// of trailing zeros. For 3723000ms: 1h, the remainder 123000 gives 2m, and the remainder 3000
// gives "3", so the result is "1h2m3s".
std::string FormatDuration(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms < 1000) return Sprintf("%dms", ms);
  std::string out;
  if (ms >= 3600000) {
    out += Sprintf("%dh", ms / 3600000);
    ms %= 3600000;
  }
  // Once hours are printed, minutes are printed too, even when zero: 3600000ms gives "1h0m0s".
  if (!out.empty() || ms >= 60000) {
    out += Sprintf("%dm", ms / 60000);
    ms %= 60000;
  }
  std::string secs = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Zero-padded to three digits before trailing zeros are dropped: 1500ms gives "500", then "5",
    // so "1.5s"; 1050ms gives "050", then "05", so "1.05s".
    std::string frac = Sprintf("%03d", ms % 1000);
    while (frac.back() == '0') frac.pop_back();
    secs += "." + frac;
  }
  return out + secs + "s";
}

Err PollHealthy(const runctx::Context& ctx, const std::string& port, const httpclient::HttpClient& client,
                const log::Logger& logger, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const std::string url = Sprintf("http://%s:%s/health", settings::LocalDevHost(), port);
  // Returned as is when no request finished before the deadline, so the message then has no cause.
  Err last = Errorf("Timed out after %s", FormatDuration(limit));
  // The first request waits one tick.
  auto next = Clock::now() + kHealthPollTick;
  while (true) {
    if (Err err = ctx.Error()) return err;
    // A tick at or past the deadline is not tried: the call sleeps out the remaining time, so a
    // timeout returns no earlier than limit after the start.
    if (next >= deadline) {
      std::this_thread::sleep_until(deadline);
      return last;
    }
    std::this_thread::sleep_until(next);
    auto resp = client.Do({.method = "GET", .url = url}, ctx);
    if (!resp) {
      last = Errorf("Timed out after %s: %w", FormatDuration(limit), resp.error());
    } else if (resp->status != 200) {
      last = Errorf("Connector service replied with status code: %d", resp->status);
    } else {
      logger.Info().Msg("Connector service is healthy. Proceeding...");
      return nullptr;
    }
    // Ticks that passed while the request ran are dropped.
    auto now = Clock::now();
    next += kHealthPollTick;
    // Moves next to the first tick on the original grid after now. With a 10ms tick, next at 20ms
    // and a request ending at 37ms, next becomes 37 + 10 - 17 % 10 = 40.
    if (next <= now) next = now + kHealthPollTick - (now - next) % kHealthPollTick;
  }
}

}  // namespace qox::connector
