/*
 * Implements the libcurl-based HTTP client. Client::Do loops over single exchanges made by Once
 * and follows redirects itself, so it can decide which headers go to the next address. Once sets
 * up a new easy handle for each exchange and runs it. A Transfer record on Once's stack is handed
 * to every libcurl callback and holds what they share: the response being filled, body limits and
 * counts, the sink and source, redirect and stall state, and the TLS handshake watch. After
 * curl_easy_perform returns, Once turns those flags and libcurl's code into a result, attaching
 * what arrived of the body whenever the header had come.
 */
#include "pkg/httpclient/httpclient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>

#include "internal/settings.h"
#include "pkg/printf/printf.h"
#include "pkg/settings/settings.h"

namespace qox::httpclient {

namespace {

// ASCII case-insensitive equality; differing lengths fail before any character is compared.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// curl_global_init must run before any handle and is not thread-safe. call_once runs it once per
// process however many Clients are made, and from whichever thread comes first.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Parses PEM certificates from the text until a block fails to parse. The caller owns the returned
// certificates and frees them with X509_free. Text with no certificate gives an empty vector.
std::vector<X509*> ReadCerts(std::string_view pem) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return certs;
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(c);
  // The final failed read leaves an end-of-input error on OpenSSL's per-thread queue. It is
  // cleared so later OpenSSL calls on this thread do not report it.
  ERR_clear_error();
  BIO_free(bio);
  return certs;
}

// Per-exchange state shared by the callbacks. Its pointers refer to Once's locals and arguments,
// so it is used only inside Once's curl_easy_perform call.
struct Transfer {
  CURL* handle;
  const runctx::Context* ctx;
  const BodySink* sink;
  Response* resp;
  // The sink's own error, returned in place of libcurl's write error.
  Err sinkErr;
  // Set at the end of the final (non-1xx) header block. It decides whether a failure carries the
  // body that arrived.
  bool headerDone = false;
  // Set only for streamed request bodies.
  const BodySource* source = nullptr;
  Err sourceErr;
  // The body: how much arrived, the limit, and whether it went past it.
  uint64_t received = 0;
  // Stays at UINT64_MAX only until Once sets the effective limit.
  uint64_t maxBody = UINT64_MAX;
  bool tooLarge = false;
  // A sunk body is never stored in the response, so this prefix is what an error can show of it.
  std::string prefix;  // the first bytes of a body handed to a sink
  // A redirect to follow: its body is dropped, and cut when long.
  bool redirect = false;
  bool redirectCut = false;
  // Sockets opened for this transfer, and the TLS handshake's watch.
  std::vector<curl_socket_t> sockets;
  // Whether a TLS handshake is expected, either with the server or with an https proxy.
  bool tls = false;
  std::chrono::milliseconds handshakeLimit{0};
  std::optional<std::chrono::steady_clock::time_point> connectedAt;
  bool handshakeTimedOut = false;
  // The download limits of the request: its own body limit (when that is the
  // lower one) and no byte received for stall.
  bool requestLimit = false;
  std::chrono::milliseconds stall{0};
  // Starts at creation, so a stall also counts the wait for the first byte. Every header line and
  // body chunk resets it.
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Named in error messages. The value itself is read through settings::Setting in MaxResponseSize.
constexpr const char* kMaxResponseVariable = "TRELVO_QOX_MAX_RESPONSE_SIZE";

// Headers that may follow a redirect to another origin.
bool HarmlessHeader(std::string_view name) {
  for (std::string_view h : {"Accept", "Accept-Encoding", "Accept-Language", "Content-Type", "User-Agent"}) {
    if (IEquals(name, h)) return true;
  }
  return false;
}

// "scheme://host:port" of an address, in lower case with the default port;
// "" when it cannot be parsed.
std::string Origin(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = std::string(scheme) + "://" + host + ":" + port;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  // curl_free accepts null, so the parts are freed whichever step failed.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// Only these codes are followed; 300 and 304 are treated as final answers.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect body is not read further than this.
constexpr uint64_t kRedirectBodyMax = 64 * 1024;

// Asks the body source for up to size*n bytes; a return of zero ends the body. A source error is
// stored and aborts the transfer, which libcurl reports as CURLE_ABORTED_BY_CALLBACK.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto got = (*t->source)(buf, size * n);
  if (!got) {
    t->sourceErr = got.error();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// Receives each body chunk. A redirect's body is counted and dropped. A body goes to the sink only
// with a 2xx status and a non-empty sink; otherwise it is appended to the response.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastByte = std::chrono::steady_clock::now();
  if (t->redirect) {
    t->received += len;
    // Past 64 KiB, returning 0 makes libcurl stop with a write error. redirectCut tells Once to
    // follow the redirect anyway.
    if (t->received > kRedirectBodyMax) {
      t->redirectCut = true;
      return 0;
    }
    return len;
  }
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  bool success = status >= 200 && status < 300;
  bool sunk = t->sink && *t->sink && success;
  // Written as len > max - received so it cannot overflow, since received never exceeds maxBody.
  // For example, with a limit of 200000, 196608 received and a 16384-byte chunk, 3392 bytes are
  // kept and the transfer stops.
  if (len > t->maxBody - t->received) {
    // Past the limit: what still fits is kept for the error, then it stops.
    t->tooLarge = true;
    len = static_cast<size_t>(t->maxBody - t->received);
    // Kept here because the tooLarge return below skips the general append.
    if (!sunk) t->resp->body.append(data, len);
  }
  // The sink's prefix is taken before the sink runs, so it holds the bytes even when the sink
  // fails. It is capped at kPartialBodyMax.
  if (sunk && t->prefix.size() < BodyError::kPartialBodyMax) {
    t->prefix.append(data, std::min(len, BodyError::kPartialBodyMax - t->prefix.size()));
  }
  // Accepting fewer bytes than given makes libcurl fail with CURLE_WRITE_ERROR, which Once maps
  // back through tooLarge.
  if (t->tooLarge) return 0;
  t->received += len;
  if (sunk) {
    // A sink error stops the transfer the same way. It is stored so Once returns it instead of
    // libcurl's write error.
    if (Err e = (*t->sink)(std::string_view(data, len))) {
      t->sinkErr = e;
      return 0;
    }
  } else {
    t->resp->body.append(data, len);
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastByte = std::chrono::steady_clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // For a status line, statusText is everything after the first space: "HTTP/1.1 502 Bad Gateway"
  // gives "502 Bad Gateway", and "HTTP/2 200" gives "200".
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue) starts over.
    t->resp->headers.clear();
    auto sp = line.find(' ');
    t->resp->statusText = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
    return len;
  }
  if (line.empty()) {
    // The end of a header block; a 1xx one is followed by another.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      t->headerDone = true;
      // A redirect counts only when it has a Location. A 302 without one is a final answer whose
      // body is read normally.
      t->redirect = IsRedirect(status) && !HeaderValue(t->resp->headers, "Location").empty();
    }
    return len;
  }
  // Lines without a colon are dropped. Leading blanks of the value are trimmed, and repeated names
  // stay as separate entries.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->resp->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. Once tells the causes
// apart by the flags set here, checking the context first.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx->Done()) return 1;
  // libcurl calls this about once a second while nothing arrives.
  if (t->stall.count() > 0 && std::chrono::steady_clock::now() - t->lastByte >= t->stall) {
    t->stalled = true;
    return 1;
  }
  // libcurl's connect limit covers TCP and TLS together; the handshake has
  // a limit of its own, counted from the moment a socket of this transfer
  // is seen connected until the request starts.
  if (t->tls && !t->sockets.empty() && t->handshakeLimit.count() > 0) {
    curl_off_t started = 0;
    curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &started);
    // The pre-transfer time stays zero while connecting and handshaking, until the request is
    // about to go out.
    if (started == 0) {
      auto now = std::chrono::steady_clock::now();
      if (!t->connectedAt) {
        // A socket counts as connected once getpeername succeeds on it. The clock starts at the
        // first progress call that sees this.
        for (curl_socket_t fd : t->sockets) {
          sockaddr_storage peer{};
          socklen_t len = sizeof peer;
          if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) t->connectedAt = now;
        }
      } else if (now - *t->connectedAt >= t->handshakeLimit) {
        t->handshakeTimedOut = true;
        return 1;
      }
    }
  }
  return 0;
}

// Records each socket libcurl creates for this transfer. A connection reused from the shared pool
// does not pass here, so sockets stays empty and the handshake watch stays off.
int OnSocket(void* user, curl_socket_t fd, curlsocktype) {
  static_cast<Transfer*>(user)->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

// Adds the extra roots to the store libcurl built with the system's roots. It runs for each new
// TLS context.
CURLcode OnSSLContext(CURL*, void* sslctx, void* user) {
  auto* certs = static_cast<std::vector<X509*>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* c : *certs) X509_STORE_add_cert(store, c);  // duplicates are harmless
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

// Used only when the request's own body limit was the one reached; the client-wide limit gets its
// own message in Once.
const Err ErrBodyTooLarge = NewError("response body larger than the limit");
const Err ErrStalled = NewError("no data received within the stall limit");

// Returns the first match in any letter case. A missing header and an empty value both give "".
std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (IEquals(k, name)) return v;
  }
  return "";
}

// Removes every entry of that name in any letter case, then appends it. The header thus appears
// once, last, with the given spelling.
void SetHeader(Headers& h, std::string name, std::string value) {
  std::erase_if(h, [&](const auto& kv) { return IEquals(kv.first, name); });
  h.emplace_back(std::move(name), std::move(value));
}

// Succeeds when at least one certificate parses; the parsed certificates are freed at once.
Err ValidatePEMCertificates(std::string_view pem) {
  auto certs = ReadCerts(pem);
  bool any = !certs.empty();
  for (X509* c : certs) X509_free(c);
  return any ? Err{} : NewError("no PEM certificate found");
}

// An empty setting gives the built-in default. Otherwise only decimal digits are accepted, with a
// value that is non-zero and fits: "200000" gives 200000, while "+5", " 5", "0", "-1" or a value
// past ULLONG_MAX give an error.
Result<uint64_t> MaxResponseSize() {
  std::string text = settings::Setting("MAX_RESPONSE_SIZE", "");
  if (text.empty()) return static_cast<uint64_t>(settings::kMaxResponseSize);
  bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  errno = 0;
  unsigned long long n = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || n == 0) {
    return Fail(Errorf("%s: %q is not a positive number of bytes", kMaxResponseVariable, text));
  }
  return static_cast<uint64_t>(n);
}

// Owns the extra root certificates and the share handle, freeing both when the Client goes. It has
// one mutex for each kind of data libcurl locks, indexed by curl_lock_data.
struct Client::Impl {
  std::vector<X509*> extraRoots;
  CURLSH* share = nullptr;
  std::mutex shareMu[CURL_LOCK_DATA_LAST];

  ~Impl() {
    for (X509* c : extraRoots) X509_free(c);
    if (share) curl_share_cleanup(share);
  }
};

Client::Client(Options opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {
  GlobalInit();
  // Without a getenv of its own, the client reads the process environment.
  if (!opts_.getenv) opts_.getenv = [](const char* k) -> const char* { return std::getenv(k); };
  impl_->extraRoots = ReadCerts(opts_.tls.extraRootsPEM);
  // Connections, DNS answers and TLS sessions are shared between requests.
  impl_->share = curl_share_init();
  if (impl_->share) {
    // The lock callbacks get impl_.get(). That pointer stays the same for the Client's lifetime
    // because Impl lives on the heap.
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
                        static_cast<Impl*>(u)->shareMu[d].lock();
                      });
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC,
                      +[](CURL*, curl_lock_data d, void* u) { static_cast<Impl*>(u)->shareMu[d].unlock(); });
    // If curl_share_init fails, each exchange runs on a new easy handle with its own connections
    // and DNS lookups.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

Client::~Client() = default;

// An empty BodySink makes OnBody store the body in the response.
Result<Response> Client::Do(const Request& req, const runctx::Context& ctx) const { return Do(req, ctx, BodySink{}); }

Result<Response> Client::Do(const Request& req, const runctx::Context& ctx, const BodySink& sink) const {
  // A context that is already done fails before any work.
  if (Err e = ctx.Error()) return Fail(e);
  uint64_t maxBody = opts_.maxResponseBytes;
  // A zero client limit means the setting is read on every call, so a change to the environment
  // applies to the next request.
  if (maxBody == 0) {
    auto limit = MaxResponseSize();
    if (!limit) return Fail(limit.error());
    maxBody = *limit;
  }
  const auto started = std::chrono::steady_clock::now();
  // The first address's origin decides, for every hop, whether all headers may follow.
  const std::string origin = Origin(req.url);
  std::optional<Request> hop;  // the request of a redirect, made from req
  const Request* cur = &req;
  for (int redirects = 0;; ++redirects) {
    // The whole-exchange limit covers every hop of a redirect.
    runctx::Context hopCtx = ctx;
    std::function<void()> cancel = [] {};
    // The first hop uses opts_.timeout directly in Once. Later hops get a deadline of what is
    // left, at least 1 ms: with a 10 s limit and 9.5 s already spent, the next hop has 500 ms.
    if (redirects > 0 && opts_.timeout.count() > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      auto left = std::max(opts_.timeout - spent, std::chrono::milliseconds(1));
      std::tie(hopCtx, cancel) = runctx::WithTimeout(ctx, left);
    }
    std::string location;
    auto resp = Once(*cur, hopCtx, sink, maxBody, &location);
    cancel();
    // An error, or an answer that is not a redirect to follow, ends the loop.
    if (!resp || location.empty()) return resp;
    // Ten redirects are followed; the eleventh Location is refused.
    if (redirects == 10) return Fail(Errorf("%s %q: stopped after 10 redirects", cur->method, location));
    Request next{.method = cur->method, .url = location};
    next.maxBodySize = cur->maxBodySize;
    next.stallTimeout = cur->stallTimeout;
    // 307 and 308 resend the method and the body. Other redirects turn any method but GET and HEAD
    // into GET and drop the body and its type and length headers.
    bool keepBody = resp->status == 307 || resp->status == 308;
    if (!keepBody && cur->method != "GET" && cur->method != "HEAD") next.method = "GET";
    if (keepBody) {
      // A streamed body has already been consumed and cannot be sent again.
      if (cur->bodySource) {
        return Fail(Errorf("%s %q: redirect to %q would send the body again", cur->method, cur->url, location));
      }
      next.body = cur->body;
    }
    // A first address that does not parse has an empty origin and never matches, so only the
    // harmless headers follow.
    bool sameOrigin = !origin.empty() && Origin(location) == origin;
    // Headers come from the original request, not from the previous hop. A hop back to the first
    // origin therefore carries all of them again.
    for (const auto& [k, v] : req.headers) {
      if (!sameOrigin && !HarmlessHeader(k)) continue;
      if (!keepBody && (IEquals(k, "Content-Type") || IEquals(k, "Content-Length"))) continue;
      next.headers.emplace_back(k, v);
    }
    hop = std::move(next);
    cur = &*hop;
  }
}

// One exchange on a new easy handle. location is filled only when the answer is a redirect to
// follow.
Result<Response> Client::Once(const Request& req, const runctx::Context& ctx, const BodySink& sink,
                              uint64_t maxBody, std::string* location) const {
  CURL* h = curl_easy_init();
  if (!h) return Fail(NewError("cannot start an HTTP transfer"));
  Response resp;
  Transfer t{h, &ctx, &sink, &resp, {}};
  t.maxBody = maxBody;
  // The request's limit applies only when it is not above the client's. With a client limit of
  // 200000, a request limit of 1000 gives ErrBodyTooLarge. A request limit of 500000 leaves 200000
  // and the size-limit message.
  if (req.maxBodySize > 0 && req.maxBodySize <= maxBody) {
    t.maxBody = req.maxBodySize;
    t.requestLimit = true;
  }
  t.stall = req.stallTimeout;
  // libcurl writes its error text here during perform, so the buffer must outlive that call.
  char errbuf[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Stops libcurl from using signals for its timeouts, which is needed when several threads run
  // transfers.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (impl_->share) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed by Do, which decides the headers
  // A proxy's CONNECT answer does not reach OnHeader, so statusText and headers are the server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty string offers every encoding libcurl supports, and libcurl decodes the body itself.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // HTTP/2 is tried only over TLS; plain http stays HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  // Idle connections of the shared pool: at most 100, each for up to 90 s.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  if (opts_.connectTimeout == Options::kNoLimit) {
    // libcurl has no "none": 0 means its own 300 s. INT_MAX ms is 24.8 days.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  } else if (opts_.connectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  }
  // The whole-exchange limit in ms, narrowed by the context's deadline. With 100000 ms and a
  // deadline 2500 ms away the limit is 2500. A deadline already passed gives 1 ms rather than 0,
  // which would mean no limit.
  long total = static_cast<long>(opts_.timeout.count());
  if (auto dl = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now()).count();
    left = std::max<long>(1, static_cast<long>(left));
    if (total == 0 || left < total) total = static_cast<long>(left);
  }
  if (total > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total);

  // Proxies from the environment, both letter cases; curl's own lookup is
  // switched off so that only these rules apply.
  auto env = [&](const char* upper, const char* lower) -> std::string {
    const char* v = opts_.getenv(upper);
    if (!v || !*v) v = opts_.getenv(lower);
    return v ? v : "";
  };
  bool https = req.url.rfind("https://", 0) == 0 || req.url.rfind("HTTPS://", 0) == 0;
  std::string proxy = https ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy");
  std::string noProxy = env("NO_PROXY", "no_proxy");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!noProxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  // A proxy reached over https needs a handshake of its own, so the handshake watch covers it too.
  t.tls = https || proxy.rfind("https://", 0) == 0;
  t.handshakeLimit = opts_.tlsHandshakeTimeout;
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);

  // Skip-verify turns off both the peer and the host checks, and the extra roots are then not
  // added.
  if (opts_.tls.insecureSkipVerify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!impl_->extraRoots.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSSLContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &impl_->extraRoots);
  }

  curl_slist* hdrs = nullptr;
  bool hasExpect = false, hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    // A trailing ";" makes libcurl send a header with an empty value; "Name:" alone would remove
    // the header instead.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
    if (IEquals(k, "Expect")) hasExpect = true;
    if (IEquals(k, "Content-Type")) hasContentType = true;
  }
  // An "Expect:" with no value stops libcurl from adding its own "Expect: 100-continue" to large
  // bodies.
  if (!hasExpect) hdrs = curl_slist_append(hdrs, "Expect:");
  // A body goes without a content type unless the caller names one (libcurl
  // would otherwise call it a form).
  if (!hasContentType) hdrs = curl_slist_append(hdrs, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.bodySource) {
    t.source = &req.bodySource;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // A size of -1 tells libcurl the length is unknown, so over HTTP/1.1 the body goes chunked.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // Progress calls are switched on so the cancel, stall and handshake checks run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  // Blocks until the exchange ends; every callback runs on this thread, inside this call.
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // libcurl works out the absolute target even though it does not follow it.
  if (t.redirect) {
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (next && *next) *location = next;
  }
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);

  std::string verb = req.method;
  resp.status = static_cast<int>(status);
  // When no status line came, as when connecting fails, the text is "0".
  if (resp.statusText.empty()) resp.statusText = std::to_string(status);
  // A redirect whose long body was cut off is still followed.
  if (!location->empty() && (rc == CURLE_OK || t.redirectCut)) return resp;
  // Cleared so Do never follows a redirect from a failed exchange.
  location->clear();
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.sourceErr) return Fail(t.sourceErr);
  if (rc == CURLE_WRITE_ERROR && t.sinkErr) return Fail(t.sinkErr);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.handshakeTimedOut) {
    return Fail(Errorf("%s %q: TLS handshake timeout", verb, req.url));
  }
  Err readErr;  // why the body, or the exchange, stopped
  // The request-limit case is tested first, because both limit cases set tooLarge.
  if (rc == CURLE_WRITE_ERROR && t.tooLarge && t.requestLimit) {
    readErr = ErrBodyTooLarge;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && t.stalled) {
    readErr = ErrStalled;
  } else if (rc == CURLE_WRITE_ERROR && t.tooLarge) {
    readErr = NewError(Sprintf("response body larger than the response size limit of %d bytes (set %s to change it)",
                               maxBody, kMaxResponseVariable));
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    // Any other abort came from the context check in OnProgress.
    readErr = ctx.Error() ? ctx.Error() : runctx::Canceled;
  } else if (rc != CURLE_OK) {
    std::string detail = *errbuf ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // The suffix tells whether the header had arrived when time ran out.
      detail += t.headerDone ? " (Client.Timeout or context cancellation while reading body)"
                             : " (Client.Timeout exceeded while awaiting headers)";
    }
    readErr = NewError(detail);
  }
  if (!readErr) return resp;
  std::string message = Sprintf("%s %q: %v", verb, req.url, readErr);
  // Without a header there is no body to attach, only the wrapped cause.
  if (!t.headerDone) return Fail(WrapError(std::move(message), {readErr}));
  // The header arrived: what came of the body goes with the error.
  if (resp.body.empty()) resp.body = std::move(t.prefix);
  if (resp.body.size() > BodyError::kPartialBodyMax) {
    resp.body.resize(BodyError::kPartialBodyMax);
    resp.body.shrink_to_fit();
  }
  // The BodyError carries the message, its cause, the response with at most kPartialBodyMax body
  // bytes, and whether the size limit was hit.
  return Fail(Err(std::make_shared<BodyError>(std::move(message), readErr, std::move(resp), t.tooLarge)));
}

}  // namespace qox::httpclient
