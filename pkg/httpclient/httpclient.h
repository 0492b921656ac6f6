// The HTTP client every request of the tool goes through: one thin type over
// libcurl. TLS uses the system roots plus optional extra certificates, proxies
// come from the environment (HTTPS_PROXY, HTTP_PROXY, NO_PROXY in either
// letter case), HTTP/2 is attempted over TLS, and every transfer is bound to a
// run context so that cancelling the run stops it.
//
// libcurl's nearest forms of the transport's values: its connect limit covers
// TCP and TLS together, and a timeout of 0 sets it to 2^31-1 ms (about 24.8
// days; libcurl reads 0 as its own 300 s). The 10 s TLS handshake limit is
// watched from the progress callback, from the moment a socket of the
// transfer is seen connected until the request starts, so it includes a
// proxy's CONNECT and fires within about a second of its time. The idle pool
// is the share's connection cache, with CURLOPT_MAXCONNECTS 100 and
// CURLOPT_MAXAGE_CONN 90 s: libcurl limits the connections it keeps, not
// only the idle ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/runctx/runctx.h"

namespace qox::httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header with this name (case-insensitive), or "".
std::string HeaderValue(const Headers& h, std::string_view name);
// Sets a header, replacing every earlier value under the same name.
void SetHeader(Headers& h, std::string name, std::string value);

// Produces a request body piece by piece: fills up to n bytes of buf and
// returns how many, 0 at the end; an error stops the transfer and is what
// the request fails with.
using BodySource = std::function<Result<size_t>(char* buf, size_t n)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // When set, the body is read from here instead of `body`, as it is sent
  // (its length unknown beforehand: chunked over HTTP/1.1). A redirect that
  // would send it again fails the request.
  BodySource bodySource;
  // Limits of a download, zero for none. A response body (of any status,
  // kept or handed to a sink) longer than maxBodySize bytes fails the
  // transfer with ErrBodyTooLarge; no byte received for stallTimeout (headers
  // or body, from the start of the transfer) fails it with ErrStalled. They
  // belong to the request, so that they pass through every transport.
  uint64_t maxBodySize = 0;
  std::chrono::milliseconds stallTimeout{0};
};

// The failures of the download limits above.
extern const Err ErrBodyTooLarge;
extern const Err ErrStalled;
// Redirects (301, 302, 303, 307, 308) are followed up to 10 times. A 301,
// 302 or 303 after a method other than GET and HEAD goes on as a GET without
// body. A hop to another origin (scheme, host or port) than the request's
// own carries only the harmless headers (Accept, Accept-Encoding,
// Accept-Language, Content-Type, User-Agent): credentials never cross origins.

struct Response {
  int status = 0;
  std::string statusText;  // "200 OK"
  Headers headers;
  std::string body;  // empty when the body went to a sink
};

struct TLSConfig {
  bool insecureSkipVerify = false;
  // PEM text of extra trusted certificates, added to the system roots.
  std::string extraRootsPEM;
};

struct Options {
  TLSConfig tls;
  // Connecting, TLS handshake included. Zero keeps libcurl's own limit (300
  // s); kNoLimit sets none.
  std::chrono::milliseconds connectTimeout{0};
  static constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();
  std::chrono::milliseconds timeout{0};  // the whole exchange, body included
  // The TLS handshake of a new connection, from the moment its TCP
  // connection stands (measured about once a second).
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  // The largest response body, counted after decompression, kept or handed
  // to a sink; zero means the setting (MaxResponseSize).
  uint64_t maxResponseBytes = 0;
  // Proxy settings are read from this function (tests replace it); by
  // default from the process environment.
  std::function<const char*(const char*)> getenv;
};

// Receives the response body piece by piece; an error stops the transfer.
using BodySink = std::function<Err(std::string_view)>;

// The response's header arrived but its body could not be read whole: it
// broke off, went past the size limit, or the transfer was cancelled or
// timed out while reading it. Partial() holds the status, the headers and
// the first bytes of the body (at most kPartialBodyMax); ReadError() is why
// the body stopped (also the error's cause).
class BodyError final : public ErrorBase {
 public:
  static constexpr size_t kPartialBodyMax = 64 * 1024;
  BodyError(std::string message, Err readError, Response partial, bool tooLarge)
      : message_(std::move(message)), readError_(std::move(readError)), partial_(std::move(partial)),
        tooLarge_(tooLarge) {}
  std::string Message() const override { return message_; }
  std::vector<Err> Causes() const override { return {readError_}; }
  const Err& ReadError() const { return readError_; }
  const Response& Partial() const { return partial_; }
  // The body went past the size limit (rather than breaking off).
  bool TooLarge() const { return tooLarge_; }

 private:
  std::string message_;
  Err readError_;
  Response partial_;
  bool tooLarge_;
};

// The largest response body in bytes: TRELVO_QOX_MAX_RESPONSE_SIZE when set,
// else the built-in 1 GiB; an error when the variable is not a positive
// number.
Result<uint64_t> MaxResponseSize();

class Client {
 public:
  explicit Client(Options opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole response. Transport failures,
  // timeouts and cancellation are errors; any HTTP status is a response.
  Result<Response> Do(const Request& req, const runctx::Context& ctx) const;
  // The same, with the body of a successful (2xx) response handed to sink
  // instead of kept; any other response keeps its body in Response::body.
  Result<Response> Do(const Request& req, const runctx::Context& ctx, const BodySink& sink) const;

  const Options& options() const { return opts_; }

 private:
  // One exchange without following redirects; *location is set to the
  // absolute address of a redirect to follow.
  Result<Response> Once(const Request& req, const runctx::Context& ctx, const BodySink& sink,
                        uint64_t maxBody, std::string* location) const;
  struct Impl;
  Options opts_;
  std::unique_ptr<Impl> impl_;
};

// Checks that text holds at least one PEM certificate that OpenSSL can read.
Err ValidatePEMCertificates(std::string_view pem);

}  // namespace qox::httpclient
