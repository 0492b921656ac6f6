/*
 * Reads the download limits from the settings, keeps one download in a file with no name that
 * refuses bytes past its limit, and makes GET requests that carry those limits. DownloadLimits
 * gives the size that File::Create and Get are given. Get passes both limits to the HTTP client
 * and turns the client's too-large and stalled errors into messages that name the setting to
 * change. PlainClient is one client built on first use and shared by every later call.
 */
#include "pkg/fetch/fetch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "internal/settings.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/tree.h"
#include "pkg/fsutil/write.h"
#include "pkg/printf/printf.h"
#include "pkg/settings/settings.h"

namespace qox::fetch {

namespace {

// A positive whole number from a setting, or none when the text is not one.
std::optional<uint64_t> PositiveNumber(const std::string& text) {
  // The digit check rejects a sign, spaces and forms like "1e9" or "+5", which strtoull would
  // otherwise take or partly parse.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // strtoull reports overflow only through errno, so errno is cleared first;
  // "99999999999999999999" is more than 2^64-1 and fails with ERANGE.
  errno = 0;
  unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || n == 0) return std::nullopt;
  return static_cast<uint64_t>(n);
}

std::string TempDir() {
  // TMPDIR set but empty falls back to "/tmp", as when it is unset.
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// An unnamed file in dir: O_TMPFILE where the file system has it, else a
// file made and unlinked at once.
Result<int> UnnamedFile(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These errno values mean O_TMPFILE itself is not available here, so the fallback is tried; any
  // other error, such as ENOENT for a missing directory, is reported at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(PathErr("open", dir, errno));
  std::string tmpl = fsutil::JoinClean(dir, ".qox-download-XXXXXX");
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathErr("open", tmpl, errno));
  (void)fsutil::RemoveFile(tmpl);
  return fd;
}

}  // namespace

Result<Limits> DownloadLimits() {
  Limits out{.size = static_cast<uint64_t>(settings::kMaxDownloadSize), .stall = kDefaultStallTimeout};
  // An empty setting counts as unset and keeps the default.
  if (std::string text = settings::Setting("MAX_DOWNLOAD_SIZE", ""); !text.empty()) {
    auto n = PositiveNumber(text);
    if (!n) return Fail(Errorf("%s: %q is not a positive number of bytes", kMaxDownloadSizeVariable, text));
    out.size = *n;
  }
  if (std::string text = settings::Setting("DOWNLOAD_STALL_TIMEOUT", ""); !text.empty()) {
    auto n = PositiveNumber(text);
    // The upper bound is one year in seconds (31,536,000).
    if (!n || *n > 86400 * 365) {
      return Fail(Errorf("%s: %q is not a positive number of seconds", kStallTimeoutVariable, text));
    }
    out.stall = std::chrono::seconds(*n);
  }
  return out;
}

Err TooLargeError(uint64_t limit) {
  return Errorf("the download is larger than the size limit of %d bytes (set %s to change it)", limit,
                kMaxDownloadSizeVariable);
}

Err StalledError(const std::string& url, std::chrono::seconds stall) {
  return Errorf("GET %q: no data received for %ds (set %s to change it)", url, static_cast<int64_t>(stall.count()),
                kStallTimeoutVariable);
}

Result<File> File::Create(const std::string& dir, uint64_t limit) {
  std::string where = dir.empty() ? TempDir() : dir;
  auto fd = UnnamedFile(where);
  if (!fd) return Fail(Errorf("create a file for the download: %w", fd.error()));
  return File(*fd, limit, where);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), limit_(other.limit_), dir_(std::move(other.dir_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    limit_ = other.limit_;
    dir_ = std::move(other.dir_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Err File::Append(std::string_view bytes) {
  // Written as a subtraction because size_ never exceeds limit_, so it cannot wrap, while size_ +
  // bytes.size() could overflow. With limit 10 and size 7, four bytes fail (4 > 3) and three fit.
  if (bytes.size() > limit_ - size_) return TooLargeError(limit_);
  if (Err e = fsutil::WriteAll(fd_, bytes.data(), bytes.size(), dir_)) return e;
  // size_ grows only after the whole write succeeded, so a failed write leaves the count as it
  // was.
  size_ += bytes.size();
  return nullptr;
}

const httpclient::HttpClient& PlainClient() {
  // A function-local static is built once, even when several threads call first.
  static const httpclient::HttpClient client(
      std::make_shared<httpclient::CurlTransport>(httpclient::Options{.connectTimeout = kConnectTimeout}),
      std::chrono::seconds(0));
  return client;
}

Result<httpclient::Response> Get(const httpclient::HttpClient& client, const std::string& url,
                                 const runctx::Context& ctx, const Limits& limits, const httpclient::BodySink& sink) {
  httpclient::Request req{.method = "GET", .url = url};
  req.maxBodySize = limits.size;
  req.stallTimeout = limits.stall;
  auto resp = client.Do(std::move(req), ctx, sink);
  if (resp) return resp;
  // Only these two client errors are reworded; every other error is returned unchanged.
  if (Is(resp.error(), httpclient::ErrBodyTooLarge)) return Fail(TooLargeError(limits.size));
  if (Is(resp.error(), httpclient::ErrStalled)) return Fail(StalledError(url, limits.stall));
  return resp;
}

}  // namespace qox::fetch
