// `connector build logs <connector-build-id>`: the deployment's log lines
// (or, with --build, the image build's), oldest first within each page,
// optionally followed until the run is interrupted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::connector::build {

struct LogsOptions {
  std::string ConnectorBuildID;  // <connector-build-id>
  std::string StartTime;         // --since: RFC 3339 or a duration back from now
  bool ShouldFollow = false;     // --follow
  bool ShowBuildLogs = false;    // --build

  RunParts Run;
  // The current time: the base of a --since duration and each request's end.
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };
  // The pause between two rounds of --follow.
  std::chrono::milliseconds FollowPause{std::chrono::seconds(3)};
};

std::unique_ptr<cli::Command> NewCmdLogs(qox::context::ExecutionContext& ec,
                                         std::function<Err(const LogsOptions&)> runF = nullptr);
Err runLogs(const LogsOptions& opts);

// The start time sent for --since text: createdAt when empty, an RFC 3339
// time, or now less a duration ("10m", "1h30m", "1.5h"; units ns, us, ms, s,
// m, h); in UTC, RFC 3339 with up to nine fraction digits.
// "invalid input format: %s" otherwise.
Result<std::string> parseTime(const std::string& text, const std::string& createdAt,
                              std::chrono::system_clock::time_point now);

// The next start time of --follow: one microsecond after the last line's
// RFC 3339 timestamp, in UTC; the text itself when it does not parse.
std::string getParseStartTimeForFollowLogs(const std::string& timestamp);

}  // namespace qox::commands::connector::build
