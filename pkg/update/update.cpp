#include "pkg/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/error/error.h"
#include "pkg/fetch/fetch.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/tree.h"
#include "pkg/fsutil/write.h"
#include "pkg/httpclient/answer.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/json/json.h"
#include "pkg/log/log.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/settings/settings.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::update {

using interror::E;

namespace {

constexpr const char* kReleasePath = "/qox/cli/v4/";
// A slow release server must not hold a finished command for long.
constexpr auto kCheckTimeout = std::chrono::seconds(5);

std::string FormatRFC1123(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return Sprintf("%s, %02d %s %04d %02d:%02d:%02d UTC", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                 tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<Clock::time_point> ParseRFC1123(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S UTC", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return Clock::from_time_t(timegm(&tm));
}

// The plain client: no credentials, certificate checks always on.
const httpclient::Client& PlainClient() {
  static httpclient::Client c(httpclient::Options{.connectTimeout = std::chrono::seconds(30)});
  return c;
}

// The ELF machine of this build.
constexpr uint16_t kMachine =
#if defined(__x86_64__)
    62;
#elif defined(__aarch64__)
    183;
#else
    0;
#endif

// A downloaded release must be a non-empty executable for this platform.
Err CheckExecutable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[20] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() < static_cast<std::streamsize>(sizeof head)) {
    return NewError("the downloaded release is empty or truncated");
  }
  if (std::memcmp(head, "\x7f" "ELF", 4) != 0) return NewError("the downloaded release is not an executable");
  uint16_t machine = static_cast<uint16_t>(head[18] | (head[19] << 8));  // little-endian builds
  if (kMachine != 0 && machine != kMachine) {
    return NewError("the downloaded release is not built for this platform");
  }
  return {};
}

}  // namespace

std::string ReleaseLocation() { return settings::Setting("RELEASE_LOCATION", settings::kReleaseLocation); }

Clock::time_point getTimeFromFileIfExists(const std::string& path) {
  auto text = fsutil::ReadDocument(path);
  if (!text) return Clock::time_point::min();
  auto t = ParseRFC1123(*text);
  return t ? *t : Clock::time_point::min();
}

Err writeTimeToFile(const std::string& path, Clock::time_point t) {
  if (Err e = fsutil::WriteFileAtomic(path, FormatRFC1123(t), 0644)) {
    return E("update.writeTimeToFile", Errorf("failed writing current time to file: %w", e));
  }
  return {};
}

bool ShouldRunCheck(const std::string& path, Clock::time_point now) {
  auto last = getTimeFromFileIfExists(path);
  if (last == Clock::time_point::min()) return true;
  return now - last >= std::chrono::hours(2);
}

Result<version::Version> getLatestVersion(const runctx::Context& ctx) {
  const std::string op = "update.getLatestVersion";
  std::string url = ReleaseLocation() + kReleasePath + "latest.json";
  auto [checkCtx, cancel] = runctx::WithTimeout(ctx, kCheckTimeout);
  auto resp = PlainClient().Do({.url = url}, checkCtx);
  cancel();
  if (!resp) return Fail(E(op, Errorf("update check request: %w", resp.error())));
  // The status is not looked at: any JSON answer is read. Anything else is
  // said as what came back.
  auto body = json::Parse(resp->body);
  if (!body) {
    if (httpclient::IsJSON(resp->body)) return Fail(E(op, Errorf("decoding update check response: %w", body.error())));
    std::string what = httpclient::DescribeBody(*resp);
    if (resp->status != 200) what = httpclient::StatusText(resp->status, resp->statusText) + ", " + what;
    return Fail(E(op, Errorf("decoding update check response: %w",
                             Errorf("unexpected answer from the release location at %s: not JSON (%s)", url, what))));
  }
  auto latest = body->is_object() ? body->find("latest") : body->end();
  if (latest == body->end() || latest->is_null()) {
    return Fail(E(op, Sprintf("expected version info not found at %s", url)));
  }
  if (!latest->is_string()) {
    return Fail(E(op, Errorf("decoding update check response: %w", NewError("latest is not a text"))));
  }
  version::Version v;
  v.SetCLIVersion(latest->get<std::string>());
  return v;
}

Result<std::pair<bool, version::Version>> HasUpdate(const version::Version& current, const std::string& path,
                                                     const runctx::Context& ctx, const log::Logger& logger) {
  auto latest = getLatestVersion(ctx);
  if (!path.empty()) {
    if (Err e = writeTimeToFile(path, Clock::now())) {
      logger.Error().Msg("failed writing last update check time:  " + e.Message());
    }
  }
  if (!latest) return Fail(E("update.HasUpdate", Errorf("get latest version: %w", latest.error())));
  return std::pair{latest->GreaterThan(&current), *latest};
}

std::string buildAssetURL(const std::string& version) {
  return ReleaseLocation() + kReleasePath + version + "/cli-qox-" + std::string(telemetry::BuildOS()) + "-" +
         std::string(telemetry::BuildArch());
}

Result<std::string> downloadAsset(const std::string& url, const std::string& name, const std::string& dir,
                                  const runctx::Context& ctx) {
  const std::string op = "update.downloadAsset";
  std::string path = fsutil::JoinClean(dir, name);
  int fd = -1;
  Err openErr;
  // The writer of unpacked files: no link followed at the name, and nothing
  // more written once the run is being ended.
  auto create = [&]() -> Err {
    auto created = fsutil::CreateNoFollow(path, 0755);
    if (!created) return openErr = created.error();
    fd = *created;
    return {};
  };
  auto sink = [&](std::string_view chunk) -> Err {
    if (fd < 0) {
      if (Err e = create()) return e;
    }
    return fsutil::WriteAll(fd, chunk.data(), chunk.size(), path);
  };
  // A server that stops sending fails the download after the stall limit
  // of every download.
  auto limits = fetch::DownloadLimits();
  if (!limits) return Fail(E(op, limits.error()));
  httpclient::Request req{.url = url};
  req.stallTimeout = limits->stall;
  // Only a successful response's body reaches the sink, so a missing asset
  // creates no file.
  auto resp = PlainClient().Do(std::move(req), ctx, sink);
  if (!resp && Is(resp.error(), httpclient::ErrStalled)) resp = Fail(fetch::StalledError(url, limits->stall));
  auto discard = [&] {
    if (fd < 0) return;
    ::close(fd);
    (void)fsutil::RemoveFile(path);
  };
  if (!resp) {
    discard();
    if (openErr) return Fail(E(op, Errorf("creating new binary file: %w", openErr)));
    if (fd >= 0) return Fail(E(op, Errorf("saving downloaded file: %w", resp.error())));
    return Fail(E(op, interror::Kind::Network, Errorf("downloading asset: %w", resp.error())));
  }
  if (resp->status != 200) {
    discard();
    return Fail(E(op, "could not find the release asset"));
  }
  // An empty body: still create the file, as the caller expects one.
  if (fd < 0) {
    if (Err e = create()) return Fail(E(op, Errorf("creating new binary file: %w", e)));
  }
  ::fchmod(fd, 0755);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Err e = PathErr("write", path, errno);
    (void)fsutil::RemoveFile(path);
    return Fail(E(op, Errorf("saving downloaded file: %w", e)));
  }
  return path;
}

Result<std::string> ExecutablePath() {
  static const Result<std::string> path = []() -> Result<std::string> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Fail(PathErr("readlink", "/proc/self/exe", ec.value()));
    return p.string();
  }();
  return path;
}

Err ApplyUpdate(const version::Version& target, const runctx::Context& ctx, const std::string& exePath) {
  const std::string op = "update.ApplyUpdate";
  std::string exe = exePath;
  if (exe.empty()) {
    auto p = ExecutablePath();
    if (!p) return E(op, Errorf("find executable: %w", p.error()));
    exe = *p;
  }
  std::string d = fsutil::DirOf(exe);
  std::string b = exe.substr(exe.find_last_of('/') + 1);
  std::string newPath = fsutil::JoinClean(d, "." + b + ".new");
  std::string oldPath = fsutil::JoinClean(d, "." + b + ".old");

  // What a run cut short left beside the executable (a download, the old
  // file of a swap made in two renames) goes first.
  (void)fsutil::RemoveFile(oldPath);
  (void)fsutil::RemoveFile(newPath);
  // From the download on, an interrupt waits until the new file is either in
  // place or removed: the download, cancelled with the run, removes its file.
  process::PendingCleanup updating;
  auto downloaded = downloadAsset(buildAssetURL(target.CLI), "." + b + ".new", d, ctx);
  if (!downloaded) return E(op, Errorf("download asset: %w", downloaded.error()));
  if (Err e = CheckExecutable(newPath)) {
    (void)fsutil::RemoveFile(newPath);
    return E(op, Errorf("download asset: %w", e));
  }
  // The new file takes the executable's name in one rename, so that the
  // name holds a whole program at every moment, the old one up to the
  // rename. The running process goes on from its old file, which the
  // system deletes when it ends: nothing needs moving aside or hiding.
  if (Err e = fsutil::ReplaceFile(newPath, exe)) return E(op, Errorf("rename new to exe: %w", e));
  return {};
}

}  // namespace qox::update
