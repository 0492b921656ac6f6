#include "pkg/httpclient/httpclient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pkg/gofmt/gofmt.h"

namespace qox::httpclient {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::vector<X509*> ReadCerts(std::string_view pem) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return certs;
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(c);
  ERR_clear_error();
  BIO_free(bio);
  return certs;
}

struct Transfer {
  CURL* handle;
  const runctx::Context* ctx;
  const BodySink* sink;
  Response* resp;
  Err sinkErr;
  bool headerDone = false;
  const BodySource* source = nullptr;
  Err sourceErr;
  // The download limits of the request.
  uint64_t maxBody = 0;
  uint64_t bodyBytes = 0;
  bool tooLarge = false;
  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  bool stalled = false;
};

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto got = (*t->source)(buf, size * n);
  if (!got) {
    t->sourceErr = got.error();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastByte = std::chrono::steady_clock::now();
  t->bodyBytes += len;
  if (t->maxBody > 0 && t->bodyBytes > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  bool success = status >= 200 && status < 300;
  if (t->sink && *t->sink && success) {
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
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue) starts over.
    t->resp->headers.clear();
    auto sp = line.find(' ');
    t->resp->statusText = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->resp->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls this about once a second while nothing arrives.
  if (t->stall.count() > 0 && std::chrono::steady_clock::now() - t->lastByte >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return t->ctx->Done() ? 1 : 0;
}

CURLcode OnSSLContext(CURL*, void* sslctx, void* user) {
  auto* certs = static_cast<std::vector<X509*>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* c : *certs) X509_STORE_add_cert(store, c);  // duplicates are harmless
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

const Err ErrBodyTooLarge = NewError("response body larger than the limit");
const Err ErrStalled = NewError("no data received within the stall limit");

std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (IEquals(k, name)) return v;
  }
  return "";
}

void SetHeader(Headers& h, std::string name, std::string value) {
  std::erase_if(h, [&](const auto& kv) { return IEquals(kv.first, name); });
  h.emplace_back(std::move(name), std::move(value));
}

Err ValidatePEMCertificates(std::string_view pem) {
  auto certs = ReadCerts(pem);
  bool any = !certs.empty();
  for (X509* c : certs) X509_free(c);
  return any ? Err{} : NewError("no PEM certificate found");
}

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
  if (!opts_.getenv) opts_.getenv = [](const char* k) -> const char* { return std::getenv(k); };
  impl_->extraRoots = ReadCerts(opts_.tls.extraRootsPEM);
  // Connections, DNS answers and TLS sessions are shared between requests.
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
                        static_cast<Impl*>(u)->shareMu[d].lock();
                      });
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC,
                      +[](CURL*, curl_lock_data d, void* u) { static_cast<Impl*>(u)->shareMu[d].unlock(); });
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

Client::~Client() = default;

Result<Response> Client::Do(const Request& req, const runctx::Context& ctx) const { return Do(req, ctx, BodySink{}); }

Result<Response> Client::Do(const Request& req, const runctx::Context& ctx, const BodySink& sink) const {
  if (Err e = ctx.Error()) return Fail(e);
  CURL* h = curl_easy_init();
  if (!h) return Fail(NewError("cannot start an HTTP transfer"));
  Response resp;
  Transfer t{h, &ctx, &sink, &resp, {}};
  t.maxBody = req.maxBodySize;
  t.stall = req.stallTimeout;
  char errbuf[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (impl_->share) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  if (opts_.connectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  }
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
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
    if (IEquals(k, "Expect")) hasExpect = true;
    if (IEquals(k, "Content-Type")) hasContentType = true;
  }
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
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);

  std::string verb = req.method;
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.sourceErr) return Fail(t.sourceErr);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stalled) return Fail(Errorf("%s %q: %w", verb, req.url, ErrStalled));
  if (rc == CURLE_WRITE_ERROR && t.tooLarge) return Fail(Errorf("%s %q: %w", verb, req.url, ErrBodyTooLarge));
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    Err why = ctx.Error() ? ctx.Error() : runctx::Canceled;
    return Fail(Errorf("%s %q: %w", verb, req.url, why));
  }
  if (rc == CURLE_WRITE_ERROR && t.sinkErr) return Fail(t.sinkErr);
  if (rc != CURLE_OK) {
    std::string detail = *errbuf ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return Fail(Errorf("%s %q: %s (Client.Timeout exceeded while awaiting headers)", verb, req.url, detail));
    }
    return Fail(Errorf("%s %q: %s", verb, req.url, detail));
  }
  resp.status = static_cast<int>(status);
  if (resp.statusText.empty()) resp.statusText = std::to_string(status);
  return resp;
}

}  // namespace qox::httpclient
