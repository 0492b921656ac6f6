#include "pkg/update/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/error/error.h"
#include "pkg/fetch/fetch.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/filelock.h"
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

// Beside the executable b: ".b.update.lock", held while a run updates it,
// and ".b.new-XXXXXX", a run's own download.
constexpr const char* kLockSuffix = ".update.lock";
constexpr const char* kDownloadSuffix = "-";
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

// A downloaded release must be a non-empty executable for this platform:
// its first bytes, read through the descriptor it was written through.
Err CheckExecutable(int fd) {
  unsigned char head[20] = {};
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return NewError("the downloaded release is empty or truncated");
  }
  if (std::memcmp(head, "\x7f" "ELF", 4) != 0) return NewError("the downloaded release is not an executable");
  uint16_t machine = static_cast<uint16_t>(head[18] | (head[19] << 8));  // little-endian builds
  if (kMachine != 0 && machine != kMachine) {
    return NewError("the downloaded release is not built for this platform");
  }
  return {};
}

// A SHA-256 digest computed piece by piece.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Add(const void* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  Sha256 Final() {
    Sha256 out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &n);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The file holds exactly what was received: as many bytes, with the same
// digest, read back through the descriptor they were written through (not by
// name, which another program could have taken meanwhile).
Err CheckWritten(int fd, const std::string& path, const Downloaded& got) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathErr("stat", path, errno);
  if (static_cast<uint64_t>(st.st_size) != got.size) {
    return Errorf("the downloaded release holds %d bytes where %d were received", st.st_size, got.size);
  }
  Digest d;
  std::vector<char> buf(1 << 16);
  for (off_t at = 0;;) {
    if (process::Interrupted()) return PathErr("read", path, EINTR);
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("read", path, errno);
    }
    if (n == 0) break;
    d.Add(buf.data(), static_cast<size_t>(n));
    at += n;
  }
  if (d.Final() != got.digest) return NewError("the downloaded release differs from what was received");
  return {};
}

// Whether path names the file open at fd.
bool Names(const std::string& path, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A file of this run's own beside the executable, made exclusively under a
// random name: no other run writes it, swaps it in or removes it. It goes
// with the object unless it was swapped in, and only while its name still
// leads to it.
class OwnFile {
 public:
  static Result<OwnFile> Create(const std::string& dir, const std::string& prefix) {
    std::string path = fsutil::JoinClean(dir, prefix + "XXXXXX");
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return Fail(PathErr("open", fsutil::JoinClean(dir, prefix + "XXXXXX"), errno));
    return OwnFile(fd, std::move(path));
  }
  OwnFile(OwnFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  OwnFile& operator=(OwnFile&&) = delete;
  ~OwnFile() {
    if (fd_ < 0) return;
    if (Names(path_, fd_)) (void)fsutil::RemoveFile(path_);
    ::close(fd_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Swapped in: the name is the executable's now.
  void Kept() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  OwnFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Whether name (a base name in the executable's directory) is a swap file an
// earlier run of the executable named b left: its old file, or a download
// (the fixed name of older releases, or one of kDownloadSuffix's).
bool IsLeftover(std::string_view name, const std::string& b) {
  const std::string old = "." + b + ".old", fixed = "." + b + ".new", own = fixed + kDownloadSuffix;
  if (name == old || name == fixed) return true;
  if (!name.starts_with(own) || name.size() != own.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(own.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes what runs cut short left beside the executable. Called only with
// the executable's lock held: no other run is writing a download then.
void RemoveLeftovers(const std::string& d, const std::string& b) {
  DIR* h = ::opendir(d.c_str());
  if (!h) return;
  std::vector<std::string> found;
  while (const dirent* ent = ::readdir(h)) {
    if (process::Interrupted()) break;
    if (IsLeftover(ent->d_name, b)) found.push_back(fsutil::JoinClean(d, ent->d_name));
  }
  ::closedir(h);
  for (const auto& f : found) (void)fsutil::RemoveFile(f);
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

Result<Downloaded> downloadAsset(const std::string& url, int fd, const std::string& path,
                                 const runctx::Context& ctx) {
  const std::string op = "update.downloadAsset";
  Downloaded got;
  Digest digest;
  Err writeErr;
  auto sink = [&](std::string_view chunk) -> Err {
    if (Err e = fsutil::WriteAll(fd, chunk.data(), chunk.size(), path)) return writeErr = e;
    digest.Add(chunk.data(), chunk.size());
    got.size += chunk.size();
    return {};
  };
  // A server that stops sending fails the download after the stall limit
  // of every download.
  auto limits = fetch::DownloadLimits();
  if (!limits) return Fail(E(op, limits.error()));
  httpclient::Request req{.url = url};
  req.stallTimeout = limits->stall;
  // Only a successful response's body reaches the sink.
  auto resp = PlainClient().Do(std::move(req), ctx, sink);
  if (!resp && Is(resp.error(), httpclient::ErrStalled)) resp = Fail(fetch::StalledError(url, limits->stall));
  if (!resp) {
    if (writeErr || got.size > 0) return Fail(E(op, Errorf("saving downloaded file: %w", resp.error())));
    return Fail(E(op, interror::Kind::Network, Errorf("downloading asset: %w", resp.error())));
  }
  if (resp->status != 200) return Fail(E(op, "could not find the release asset"));
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    return Fail(E(op, Errorf("saving downloaded file: %w", PathErr("write", path, errno))));
  }
  got.digest = digest.Final();
  return got;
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

  // From here on an interrupt waits until this run's download is either in
  // place or removed, and its lock released: the download, cancelled with
  // the run, fails, and its file goes.
  process::PendingCleanup updating;
  // One update of an executable at a time: a second fails at once.
  auto lock = fsutil::TryLockFile(fsutil::JoinClean(d, "." + b + kLockSuffix), "update lock");
  if (!lock) {
    if (fsutil::IsLockHeld(lock.error())) {
      return E(op, Errorf("another qox run is updating %q (it holds %q); try again once it has ended", exe,
                          fsutil::JoinClean(d, "." + b + kLockSuffix)));
    }
    // A lock that is not a plain file says so on its own.
    if (!As<PathError>(lock.error())) return E(op, lock.error());
    return E(op, Errorf("lock executable: %w", lock.error()));
  }
  // What runs cut short left beside the executable (a download, the old file
  // of a swap made in two renames): none of it is another run's while the
  // lock is held.
  RemoveLeftovers(d, b);
  auto file = OwnFile::Create(d, "." + b + ".new" + kDownloadSuffix);
  if (!file) {
    return E(op, Errorf("download asset: %w",
                        E("update.downloadAsset", Errorf("creating new binary file: %w", file.error()))));
  }
  auto downloaded = downloadAsset(buildAssetURL(target.CLI), file->fd(), file->path(), ctx);
  if (!downloaded) return E(op, Errorf("download asset: %w", downloaded.error()));
  if (Err e = CheckWritten(file->fd(), file->path(), *downloaded)) return E(op, Errorf("download asset: %w", e));
  if (Err e = CheckExecutable(file->fd())) return E(op, Errorf("download asset: %w", e));
  if (!Names(file->path(), file->fd())) {
    return E(op, Errorf("download asset: %w", Errorf("%q was replaced while it was written", file->path())));
  }
  // The new file takes the executable's name in one rename, so that the
  // name holds a whole program at every moment, the old one up to the
  // rename. The running process goes on from its old file, which the
  // system deletes when it ends: nothing needs moving aside or hiding.
  Err swapped = fsutil::ReplaceFile(file->path(), exe);
  file->Kept();  // swapped in, or removed by the failed swap
  if (swapped) return E(op, Errorf("rename new to exe: %w", swapped));
  return {};
}

}  // namespace qox::update
