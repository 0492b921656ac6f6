// The tool's HTTP clients. They share one transport recipe (TLS from an
// optional certificate-authority file, proxies from the environment, fixed
// connection limits), put a fixed set of headers on every request and, at the
// trace log level, log each exchange in full with credentials redacted.
//
//   auto c = httpclient::PrepareZyvHttpClient(pat, caFile, skipVerify, 100, logger, controlPlaneHost);
//   if (!c) return c.error();
//   auto resp = (*c)->Do({.method = "POST", .url = u, .body = b}, ctx);
//
// A personal access token or bearer token goes only to requests for the
// origin (scheme, host and port) the client was made for, when one is given:
// an upload address on another host never receives the credential.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"

namespace qox::httpclient {

// Sends one request. The request passed in may be changed (headers are set
// on it in place). With a sink, the body goes to the sink instead of the
// response.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<httpclient::Response> RoundTrip(httpclient::Request& req, const runctx::Context& ctx,
                                                 const httpclient::BodySink* sink) const = 0;
};

// The libcurl transport of pkg/httpclient.
class CurlTransport final : public RoundTripper {
 public:
  explicit CurlTransport(httpclient::Options opts) : client_(std::move(opts)) {}
  Result<httpclient::Response> RoundTrip(httpclient::Request& req, const runctx::Context& ctx,
                                         const httpclient::BodySink* sink) const override;
  const httpclient::Options& Options() const { return client_.options(); }

 private:
  httpclient::Client client_;
};

// A client: a transport and a limit on the whole exchange (connection,
// request, redirects and reading the body); zero or less sets no limit.
class HttpClient {
 public:
  HttpClient(std::shared_ptr<const RoundTripper> transport, std::chrono::seconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  Result<httpclient::Response> Do(httpclient::Request req, const runctx::Context& ctx) const;
  Result<httpclient::Response> Do(httpclient::Request req, const runctx::Context& ctx,
                                  const httpclient::BodySink& sink) const;

  const std::shared_ptr<const RoundTripper>& Transport() const { return transport_; }
  std::chrono::seconds Timeout() const { return timeout_; }

 private:
  Result<httpclient::Response> Send(httpclient::Request& req, const runctx::Context& ctx,
                                    const httpclient::BodySink* sink) const;
  std::shared_ptr<const RoundTripper> transport_;
  std::chrono::seconds timeout_;
};

// The transport of the authenticated clients: sets its headers on every
// request (replacing the request's own values) and logs whole exchanges at
// the trace level.
class customTransport final : public RoundTripper {
 public:
  // credentialOrigin: when not empty, "Authorization" is set only on requests
  // whose scheme, host and port are those of this address.
  customTransport(std::shared_ptr<const RoundTripper> transport, httpclient::Headers headers, log::Logger logger,
                  std::string credentialOrigin = "");
  Result<httpclient::Response> RoundTrip(httpclient::Request& req, const runctx::Context& ctx,
                                         const httpclient::BodySink* sink) const override;
  const httpclient::Headers& Headers() const { return headers_; }

 private:
  std::shared_ptr<const RoundTripper> transport_;
  httpclient::Headers headers_;
  log::Logger logger_;
  std::string origin_;  // normalised; empty for every host
};

// TLS settings: skip-verify as given; trusted roots are the system's plus, when
// caFile is not empty, every certificate of that PEM file. Errors (Op
// "httpc.GenerateTLSConfig"): "error reading CA %s: %w" (the path as given),
// "unable to append given CA cert".
Result<httpclient::TLSConfig> GenerateTLSConfig(const std::string& caFile, bool insecureSkipVerify);

// A client over the shared transport recipe with no whole-request limit; the
// connect limit is timeoutSeconds (zero or less: none).
Result<std::shared_ptr<HttpClient>> NewHttpClientWithTLSConfig(const std::string& caFile, bool insecureSkipVerify,
                                                               int64_t timeoutSeconds);

// The control-plane client: "Authorization: pat <token>", "X-Client-Name:
// qox-cli" and "X-Client-Version" on every request, the whole-request limit
// of timeoutSeconds. The token is registered with the logger's redaction.
Result<std::shared_ptr<HttpClient>> PrepareZyvHttpClient(const std::string& pat, const std::string& caFile,
                                                         bool insecureSkipVerify, int64_t timeoutSeconds,
                                                         const log::Logger& logger,
                                                         const std::string& credentialOrigin = "");

// The same with "Authorization: Bearer <token>"; with an empty token no
// header at all is added (the unauthenticated client).
Result<std::shared_ptr<HttpClient>> BearerTokenClient(const std::string& token, const std::string& caFile,
                                                      bool insecureSkipVerify, int64_t timeoutSeconds,
                                                      const log::Logger& logger,
                                                      const std::string& credentialOrigin = "");

// The canonical form of a header name: the first letter and every letter
// after a hyphen upper-cased, the others lower-cased ("x-client-name" ->
// "X-Client-Name").
std::string CanonicalHeader(std::string_view name);

// "scheme://host:port" of an address in lower case with the default port
// filled in, or none when it has no scheme and host.
std::optional<std::string> URLOrigin(std::string_view url);

// "401 Unauthorized" for 401 and "401"; a status text already carrying its
// reason phrase is kept.
std::string StatusText(int status, std::string_view given = "");

}  // namespace qox::httpclient
