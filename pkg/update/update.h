// The update check and the self-update: the release location's "latest.json",
// the check file that spaces checks two hours apart, and the swap of the
// running executable for a downloaded release.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/runctx/runctx.h"
#include "pkg/version/version.h"

namespace qox::log {
class Logger;
}

namespace qox::update {

using Clock = std::chrono::system_clock;

// The release location: TRELVO_QOX_RELEASE_LOCATION, else the build setting.
std::string ReleaseLocation();

// The time written in the check file; the earliest time when the file is
// missing or unreadable.
Clock::time_point getTimeFromFileIfExists(const std::string& path);
// Writes the time (RFC 1123 with the zone name "UTC") with mode 0644.
Err writeTimeToFile(const std::string& path, Clock::time_point t);
// True when two hours or more have passed since the time in the file.
bool ShouldRunCheck(const std::string& path, Clock::time_point now = Clock::now());

// The release location's "latest" version.
Result<version::Version> getLatestVersion(const runctx::Context& ctx);
// Whether the latest release is newer than current, and the latest version.
// When path is not empty the current time is written to it afterwards,
// whatever the outcome; a failure to write it is logged on logger and the
// check carries on.
Result<std::pair<bool, version::Version>> HasUpdate(const version::Version& current, const std::string& path,
                                                     const runctx::Context& ctx, const log::Logger& logger);

// <location>/qox/cli/v4/<version>/cli-qox-<os>-<arch>
std::string buildAssetURL(const std::string& version);
// Downloads the address into dir/name (mode 0755); returns the file's path.
Result<std::string> downloadAsset(const std::string& url, const std::string& name, const std::string& dir,
                                  const runctx::Context& ctx);
// Replaces the executable at exePath (the running one by default) by the
// release of the target version: downloaded to ".NAME.new" beside it, then
// renamed over it in one step, so that exePath holds a whole program, old or
// new, whatever ends the run; nothing named ".NAME.*" is left (also none that
// an earlier run left).
Err ApplyUpdate(const version::Version& target, const runctx::Context& ctx, const std::string& exePath = "");

// The running executable's path, determined once.
Result<std::string> ExecutablePath();

}  // namespace qox::update
