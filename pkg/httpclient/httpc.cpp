/*
 * Builds the HTTP clients used to reach the control plane and the helpers they share. A
 * CurlTransport is made from TLS options (an optional extra CA file) with a connect timeout;
 * AuthenticatedClient wraps it in a customTransport that adds fixed headers and trace logging, and
 * then in an HttpClient whose per-request timeout covers the whole exchange. customTransport sends
 * Authorization only to the origin it was given, which it compares using URLOrigin, and it logs
 * headers through HeadersJSON so that secrets are redacted. StatusText builds the status text used
 * in error messages.
 */
#include "pkg/httpclient/httpc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <map>

#include "internal/settings.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/json/json.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/redact.h"
#include "pkg/strutil/strutil.h"

namespace qox::httpclient {

namespace {

namespace fs = std::filesystem;
using httpclient::Headers;
using httpclient::Request;
using httpclient::Response;

// Headers as a JSON object from name to the list of values, each value
// redacted raw, before it is encoded (redact::RedactValue: hidden whole under a
// secret's name, Authorization, Cookie, X-...-Token): once encoded, "&" is
// "\u0026" and a query's secret in a Link header is no longer found.
redact::Redacted HeadersJSON(const Headers& h) {
  // The std::map sorts names and merges headers that differ only in case once canonicalised, so
  // "content-type" and "Content-Type" share one list.
  std::map<std::string, std::vector<redact::Redacted>> byName;
  for (const auto& [k, v] : h) {
    std::string name = CanonicalHeader(k);
    byName[name].push_back(redact::JSONQuoted(redact::RedactValue(name, v)));
  }
  redact::Redacted out = redact::Literal("{");
  for (const auto& [name, values] : byName) {
    // Any text past the opening "{" means that an entry has already been written and needs a
    // separating comma.
    if (out.Text().size() > 1) out += redact::Literal(",");
    out += redact::JSONQuoted(redact::RedactRaw(name)) + redact::Literal(":[") + redact::Join(values, redact::Literal(",")) +
           redact::Literal("]");
  }
  return out + redact::Literal("}");
}

Result<std::shared_ptr<HttpClient>> AuthenticatedClient(Headers headers, const std::string& caFile, bool skipVerify,
                                                        int64_t timeoutSeconds, const log::Logger& logger,
                                                        const std::string& origin) {
  // The base client is built only for its transport; the wrapper made below carries timeoutSeconds
  // as the limit for the whole request.
  auto base = NewHttpClientWithTLSConfig(caFile, skipVerify, timeoutSeconds);
  if (!base) return Fail(base.error());
  auto transport = std::make_shared<customTransport>((*base)->Transport(), std::move(headers), logger, origin);
  return std::make_shared<HttpClient>(transport, std::chrono::seconds(timeoutSeconds));
}

}  // namespace

// Upper-cases the first letter and each one after "-", and lower-cases the rest: "x-api-KEY"
// becomes "X-Api-Key".
std::string CanonicalHeader(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// ---- transports and client ----

Result<Response> CurlTransport::RoundTrip(Request& req, const runctx::Context& ctx,
                                          const httpclient::BodySink* sink) const {
  if (sink) return client_.Do(req, ctx, *sink);
  return client_.Do(req, ctx);
}

Result<Response> HttpClient::Send(Request& req, const runctx::Context& ctx, const httpclient::BodySink* sink) const {
  // Zero or a negative timeout adds no limit; otherwise the request runs under a derived context,
  // which is cancelled once the round trip returns, whether it succeeded or failed.
  if (timeout_.count() <= 0) return transport_->RoundTrip(req, ctx, sink);
  auto [limited, cancel] = runctx::WithTimeout(ctx, timeout_);
  auto resp = transport_->RoundTrip(req, limited, sink);
  cancel();
  return resp;
}

Result<Response> HttpClient::Do(Request req, const runctx::Context& ctx) const { return Send(req, ctx, nullptr); }

Result<Response> HttpClient::Do(Request req, const runctx::Context& ctx, const httpclient::BodySink& sink) const {
  return Send(req, ctx, &sink);
}

customTransport::customTransport(std::shared_ptr<const RoundTripper> transport, httpclient::Headers headers,
                                 log::Logger logger, std::string credentialOrigin)
    : transport_(std::move(transport)), headers_(std::move(headers)), logger_(std::move(logger)) {
  if (!credentialOrigin.empty()) {
    // An address that has no origin matches nothing: the credential then goes nowhere.
    origin_ = URLOrigin(credentialOrigin).value_or("-");
  }
}

Result<Response> customTransport::RoundTrip(Request& req, const runctx::Context& ctx,
                                            const httpclient::BodySink* sink) const {
  bool credentialAllowed = origin_.empty() || URLOrigin(req.url).value_or("") == origin_;
  for (const auto& [name, value] : headers_) {
    std::string canonical = CanonicalHeader(name);
    // Only Authorization is withheld; the other fixed headers go to any address.
    if (canonical == "Authorization" && !credentialAllowed) continue;
    httpclient::SetHeader(req.headers, canonical, value);
  }

  bool trace = logger_.Enabled(log::Level::Trace);
  Err requestBodyErr;
  // The body is drained in 64 KiB pieces; on a read error the loop stops and only what was read so
  // far is sent.
  if (trace && req.bodySource) {
    // The exchange is logged whole: a body made as it is sent is made first.
    // One that fails part way is logged as such and sent as far as it came.
    std::string body;
    char buf[1 << 16];
    for (;;) {
      auto n = req.bodySource(buf, sizeof buf);
      if (!n) {
        requestBodyErr = n.error();
        break;
      }
      if (*n == 0) break;
      body.append(buf, *n);
    }
    req.body = std::move(body);
    // With the source cleared, the transport sends req.body, which now holds the drained text.
    req.bodySource = nullptr;
  }
  if (trace) {
    auto ev = logger_.Trace();
    ev.Str("URL", req.url).Str("Method", req.method).RawJSON("Headers", HeadersJSON(req.headers));
    if (requestBodyErr) ev.Str("BodyError", requestBodyErr.Message());
    else if (!req.body.empty()) ev.Str("Body", req.body);
    ev.Msg("HTTP request");
  }
  // Below trace level the sink is passed through, so the body streams to it without being held
  // whole here.
  if (!trace) return transport_->RoundTrip(req, ctx, sink);

  // At the trace level the response body is read whole (within the size
  // limit), logged, then handed on.
  auto resp = transport_->RoundTrip(req, ctx, nullptr);
  if (!resp) {
    // A body that could not be read whole is logged with what arrived of
    // it, marked as cut; the caller gets the same error as at any level.
    if (const auto* be = As<httpclient::BodyError>(resp.error())) {
      auto ev = logger_.Trace();
      ev.Str("Status", be->Partial().statusText).RawJSON("Headers", HeadersJSON(be->Partial().headers));
      ev.Str("BodyError", be->ReadError().Message());
      // BodyCut marks the logged body as only part of the answer.
      if (!be->Partial().body.empty()) ev.Str("Body", be->Partial().body).Bool("BodyCut", true);
      ev.Msg("HTTP response");
    }
    return resp;
  }
  logger_.Trace()
      .Str("Status", resp->statusText)
      .RawJSON("Headers", HeadersJSON(resp->headers))
      .Str("Body", resp->body)
      .Msg("HTTP response");
  // The sink receives the whole body only after it has been logged; the response is returned with
  // an empty body, and a sink error replaces the response.
  if (sink && *sink) {
    std::string body = std::move(resp->body);
    resp->body.clear();
    if (Err e = (*sink)(body)) return Fail(e);
  }
  return resp;
}

// ---- constructors ----

Result<httpclient::TLSConfig> GenerateTLSConfig(const std::string& caFile, bool insecureSkipVerify) {
  const char* op = "httpc.GenerateTLSConfig";
  httpclient::TLSConfig cfg{.insecureSkipVerify = insecureSkipVerify};
  if (caFile.empty()) return cfg;
  std::error_code ec;
  // If absolute() fails, the path stays empty and the read below fails with an error that names
  // caFile as given.
  fs::path abs = fs::absolute(caFile, ec);
  std::string path = ec ? std::string() : abs.lexically_normal().string();
  auto read = fsutil::ReadDocument(path);
  if (!read) return Fail(interror::E(op, Errorf("error reading CA %s: %w", caFile, read.error())));
  std::string pem = std::move(*read);
  // A non-empty Err from the check means that the PEM text holds no usable certificate.
  if (httpclient::ValidatePEMCertificates(pem)) return Fail(interror::E(op, "unable to append given CA cert"));
  cfg.extraRootsPEM = std::move(pem);
  return cfg;
}

Result<std::shared_ptr<HttpClient>> NewHttpClientWithTLSConfig(const std::string& caFile, bool insecureSkipVerify,
                                                               int64_t timeoutSeconds) {
  auto tls = GenerateTLSConfig(caFile, insecureSkipVerify);
  if (!tls) return Fail(tls.error());
  httpclient::Options opts{.tls = std::move(*tls)};
  // Zero (or less) sets no limit on connecting either.
  opts.connectTimeout = timeoutSeconds > 0 ? std::chrono::seconds(timeoutSeconds) : httpclient::Options::kNoLimit;
  auto transport = std::make_shared<CurlTransport>(std::move(opts));
  // This client sets no overall limit itself; the limit on the whole exchange comes from the
  // wrapping client.
  return std::make_shared<HttpClient>(transport, std::chrono::seconds(0));
}

Result<std::shared_ptr<HttpClient>> PrepareZyvHttpClient(const std::string& pat, const std::string& caFile,
                                                         bool insecureSkipVerify, int64_t timeoutSeconds,
                                                         const log::Logger& logger,
                                                         const std::string& credentialOrigin) {
  // Registered so that redaction hides the token wherever it appears in logs and error texts.
  redact::RegisterSecret(pat);
  Headers h = {
      {"Authorization", Sprintf("pat %s", pat)},
      {"X-Client-Name", "qox-cli"},
      {"X-Client-Version", settings::kBuildVersion},
  };
  return AuthenticatedClient(std::move(h), caFile, insecureSkipVerify, timeoutSeconds, logger, credentialOrigin);
}

Result<std::shared_ptr<HttpClient>> BearerTokenClient(const std::string& token, const std::string& caFile,
                                                      bool insecureSkipVerify, int64_t timeoutSeconds,
                                                      const log::Logger& logger,
                                                      const std::string& credentialOrigin) {
  Headers h;
  // An empty token sends no fixed headers at all, not even the client name and version.
  if (!token.empty()) {
    redact::RegisterSecret(token);
    h = {
        {"Authorization", Sprintf("Bearer %s", token)},
        {"X-Client-Name", "qox-cli"},
        {"X-Client-Version", settings::kBuildVersion},
    };
  }
  return AuthenticatedClient(std::move(h), caFile, insecureSkipVerify, timeoutSeconds, logger, credentialOrigin);
}

// ---- addresses and statuses ----

std::optional<std::string> URLOrigin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme = strutil::Lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest, port;
  // A bracketed IPv6 host keeps its brackets, and only a colon right after "]" starts the port.
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (after.starts_with(':')) port = after.substr(1);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string p(port);
  if (p.empty()) {
    if (scheme == "https") p = "443";
    else if (scheme == "http") p = "80";
  }
  return scheme + "://" + strutil::Lower(host) + ":" + p;
}

std::string StatusText(int status, std::string_view given) {
  // A status text that already holds a space (such as "404 Not Found") is kept as it is.
  if (given.find(' ') != std::string_view::npos) return std::string(given);
  static const std::map<int, const char*> kReasons = {
      {100, "Continue"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"},
      {413, "Request Entity Too Large"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  auto it = kReasons.find(status);
  std::string code = std::to_string(status);
  // A code that is not in the table gives the code and a space, as in "599 ".
  return it == kReasons.end() ? code + " " : code + " " + it->second;
}

}  // namespace qox::httpclient
