// Downloads with limits: what comes over the network (a plugin archive, a
// connector package) goes to an unnamed temporary file as it arrives, never
// more than the download size limit. The file has no name: the system
// removes it when it is closed, on every way out. An HTTP transfer also has a
// connection limit and fails when nothing arrives for the stall limit. The
// same size limit bounds what unpacking an archive may write (pkg/tarutil).
//
//   auto limits = fetch::DownloadLimits();
//   auto file = fetch::File::Create(dir, limits->size);
//   auto resp = fetch::Get(fetch::PlainClient(), url, ctx, *limits,
//                          [&](std::string_view b) { return file->Append(b); });
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/fetch/limits.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/runctx/runctx.h"

namespace qox::fetch {

// "the download is larger than the size limit of N bytes (set
// TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)".
Err TooLargeError(uint64_t limit);
// "GET %q: no data received for Ns (set TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT to
// change it)".
Err StalledError(const std::string& url, std::chrono::seconds stall);

// An unnamed temporary file holding one download.
class File {
 public:
  // A new file in dir (the system's temporary directory, TMPDIR or "/tmp",
  // when empty) that takes at most limit bytes.
  static Result<File> Create(const std::string& dir, uint64_t limit);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Appends bytes at the end; bytes beyond the limit fail with
  // TooLargeError, and none of them is written.
  Err Append(std::string_view bytes);
  // The descriptor, for positioned reads (pread) from the first byte.
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  File(int fd, uint64_t limit, std::string dir) : fd_(fd), limit_(limit), dir_(std::move(dir)) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t limit_ = 0;
  std::string dir_;  // names the file in errors
};

// A client without credentials for downloads: the system's certificate
// roots, proxies from the environment, the connection limit kConnectTimeout
// and no limit on the whole exchange.
const httpclient::HttpClient& PlainClient();

// One GET of url through client. The body of a successful (2xx) answer goes
// to sink as it arrives; any other answer keeps its body in the response.
// Either body is at most limits.size bytes (beyond: TooLargeError), and no
// byte for limits.stall fails the transfer ("GET %q: no data received for
// %s (set TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT to change it)"). Other transport
// failures and the sink's errors come as they are.
Result<httpclient::Response> Get(const httpclient::HttpClient& client, const std::string& url,
                                 const runctx::Context& ctx, const Limits& limits, const httpclient::BodySink& sink);

}  // namespace qox::fetch
