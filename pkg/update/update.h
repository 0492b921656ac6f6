// The update check and the self-update: the release location's "latest.json",
// the check file that spaces checks two hours apart, and the swap of the
// running executable for a downloaded release.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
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
// A SHA-256 digest.
using Sha256 = std::array<unsigned char, 32>;
// What a download received: its size and digest.
struct Downloaded {
  uint64_t size = 0;
  Sha256 digest{};
};
// Downloads the address into the open, empty file fd (named path in errors),
// gives it mode 0755 and flushes it to disk.
Result<Downloaded> downloadAsset(const std::string& url, int fd, const std::string& path,
                                 const runctx::Context& ctx);
// Replaces the executable at exePath (the running one by default) by the
// release of the target version. One run at a time: the run holds the lock
// ".NAME.update.lock" beside the executable (removed when it ends), and a
// second run fails at once ("another qox run is updating ..."). Holding it,
// the run removes what runs cut short left beside the executable (".NAME.old",
// ".NAME.new", ".NAME.new-XXXXXX"), downloads into a file of its own made
// exclusively under a random name (".NAME.new-XXXXXX"), checks through its
// descriptor that the file holds what was received (size and digest) and is
// an executable for this platform, and renames only that file over the
// executable in one step: exePath holds a whole program, old or new, whatever
// ends the run, and nothing of this run is left beside it.
Err ApplyUpdate(const version::Version& target, const runctx::Context& ctx, const std::string& exePath = "");

// The running executable's path, determined once.
Result<std::string> ExecutablePath();

}  // namespace qox::update
