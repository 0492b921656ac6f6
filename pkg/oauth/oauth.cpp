#include "pkg/oauth/oauth.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "pkg/httpclient/httpclient.h"
#include "pkg/json/json.h"
#include "pkg/printf/printf.h"
#include "pkg/runctx/runctx.h"
#include "pkg/urls/urls.h"

namespace qox::oauth {

Err SystemRandom(unsigned char* buf, size_t n) {
  if (RAND_bytes(buf, static_cast<int>(n)) != 1) {
    unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return Errorf("reading the random source failed: %s", std::string(text));
  }
  return nullptr;
}

std::string Base64URL(const unsigned char* data, size_t n, bool padded) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = n - i; rest > 0) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    if (padded) out.append(rest == 1 ? 2 : 1, '=');
  }
  return out;
}

std::string CodeChallenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URL(digest, sizeof digest, false);
}

std::string EncodeQuery(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [k, v] : params) {  // a map: sorted by name
    if (!out.empty()) out += '&';
    out += urls::QueryEscape(k) + "=" + urls::QueryEscape(v);
  }
  return out;
}

// ---- the callback listener ----

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component decoded: "%XX" escapes and "+" as a blank; none when an
// escape is malformed.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The query values of a request target ("/path?a=1&b=2"). Pairs that do not
// decode are left out.
Values ParseQuery(std::string_view target) {
  Values v;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return v;
  std::string_view query = target.substr(q + 1);
  if (size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key && value) v[*key].push_back(*value);
  }
  return v;
}

// What the server and its connection tasks share with the listener. Tasks
// hold it alive, so Stop never waits for a connection (an idle one the
// browser opened ahead, a slow reader): it only closes the listening socket.
struct CallbackServer {
  httplib::Server server;
  std::mutex mu;
  std::condition_variable cv;
  bool delivered = false;  // the first request's values were taken
  std::optional<Values> values;
  Err serveErr;
};

// Runs each connection on a thread of its own that keeps the server alive.
class DetachedTasks final : public httplib::TaskQueue {
 public:
  explicit DetachedTasks(std::weak_ptr<CallbackServer> owner) : owner_(std::move(owner)) {}
  void enqueue(std::function<void()> fn) override {
    std::shared_ptr<CallbackServer> keep = owner_.lock();
    try {
      std::thread([keep, fn = std::move(fn)] { fn(); }).detach();
    } catch (const std::system_error&) {
      fn();  // no thread to be had: serve it here
    }
  }
  void shutdown() override {}

 private:
  std::weak_ptr<CallbackServer> owner_;
};

class httpListener final : public Listener {
 public:
  explicit httpListener(std::chrono::milliseconds wait) : wait_(wait), shared_(std::make_shared<CallbackServer>()) {
    CallbackServer* s = shared_.get();
    std::weak_ptr<CallbackServer> weak = shared_;
    s->server.new_task_queue = [weak] { return new DetachedTasks(weak); };
    s->server.set_keep_alive_max_count(1);
    s->server.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
      ServeHTTP(*s, req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
  }
  ~httpListener() override { Stop(); }

  Result<int> Start() override {
    int port = shared_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Fail(NewError("listen tcp 127.0.0.1:0: cannot bind a loopback port"));
    std::shared_ptr<CallbackServer> s = shared_;
    std::atomic<bool>* ended = &ended_;
    try {
      thread_ = std::thread([s, ended] {
        bool ok = s->server.listen_after_bind();
        if (!ok) {
          std::lock_guard lk(s->mu);
          if (!s->serveErr) s->serveErr = NewError("the callback server stopped serving");
        }
        ended->store(true);
        s->cv.notify_all();
      });
    } catch (const std::system_error& e) {
      return Fail(Errorf("cannot start the callback server: %s", std::string(e.what())));
    }
    // Stop has no effect on a server that has not begun listening.
    while (!shared_->server.is_running() && !ended_.load()) std::this_thread::yield();
    return port;
  }

  Result<Values> Listen() override {
    std::unique_lock lk(shared_->mu);
    shared_->cv.wait_for(lk, wait_, [&] { return shared_->values || static_cast<bool>(shared_->serveErr); });
    if (shared_->values) return std::move(*shared_->values);
    if (shared_->serveErr) return Fail(shared_->serveErr);
    return Fail(NewError("timed out waiting for the browser login"));
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    shared_->server.stop();
    thread_.join();
  }

  static void ServeHTTP(CallbackServer& s, const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(s.mu);
      if (!s.delivered) {
        s.delivered = true;
        s.values = ParseQuery(req.target);
        s.cv.notify_all();
      }
    }
    res.status = 200;
    res.set_content(loginSuccessPage, "text/html");
  }

 private:
  std::chrono::milliseconds wait_;
  std::shared_ptr<CallbackServer> shared_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

}  // namespace

std::unique_ptr<Listener> createListener(std::chrono::milliseconds wait) {
  return std::make_unique<httpListener>(wait);
}

// ---- the session ----

Result<std::unique_ptr<Session>> Session::Create(const std::string& host, const std::string& clientID, Limits limits,
                                                 const RandomSource& random) {
  unsigned char stateBytes[16], verifierBytes[32];
  if (Err e = random(stateBytes, sizeof stateBytes)) return Fail(Errorf("unable to generate the login state: %w", e));
  if (Err e = random(verifierBytes, sizeof verifierBytes)) {
    return Fail(Errorf("unable to generate the code verifier: %w", e));
  }
  std::unique_ptr<Session> s(new Session());
  s->state_ = Base64URL(stateBytes, sizeof stateBytes, true);
  s->verifier_ = Base64URL(verifierBytes, sizeof verifierBytes, false);
  OPENSSL_cleanse(verifierBytes, sizeof verifierBytes);
  s->clientID_ = clientID;
  s->authURL_ = host + "/oauth2/auth";
  s->tokenURL_ = host + "/oauth2/token";
  s->limits_ = limits;
  s->listener_ = createListener(limits.CallbackWait);
  return s;
}

Session::~Session() {
  if (listener_) listener_->Stop();
}

Result<std::string> Session::InitiateAuthorizationFlow() {
  auto port = listener_->Start();
  if (!port) return Fail(Errorf("unable to start listener: %s", port.error().Message()));
  return authorizationUrl(*port);
}

std::string Session::authorizationUrl(int port) {
  redirectURL_ = Sprintf("http://127.0.0.1:%d", port);
  std::string query = EncodeQuery({
      {"client_id", clientID_},
      {"code_challenge", CodeChallenge(verifier_)},
      {"code_challenge_method", "S256"},
      {"redirect_uri", redirectURL_},
      {"response_type", "code"},
      {"state", state_},
  });
  return authURL_ + (authURL_.find('?') != std::string::npos ? "&" : "?") + query;
}

namespace {

std::string First(const Values& v, const std::string& key) {
  auto it = v.find(key);
  return it == v.end() || it->second.empty() ? std::string() : it->second.front();
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<std::string> Session::Token() {
  struct StopOnReturn {
    Listener& l;
    ~StopOnReturn() { l.Stop(); }
  } stop{*listener_};

  auto values = listener_->Listen();
  if (!values) return Fail(Errorf("Unable to perform OAuth: %s", values.error().Message()));
  std::string code = First(*values, "code");
  if (!code.empty()) {
    if (!SameText(First(*values, "state"), state_))
      return Fail(NewError("Unable to perform OAuth: state does not match"));
    auto token = tokenFlow(code);
    if (!token) return Fail(Errorf("Unable to perform Oauth: %s", token.error().Message()));
    return token;
  }
  std::string error = First(*values, "error"), description = First(*values, "error_description");
  if (!error.empty() || !description.empty()) {
    return Fail(Errorf("Unable to perform OAuth: error=%s, description=%s", error, description));
  }
  return Fail(NewError("Unable to perform OAuth"));
}

Result<std::string> Session::tokenFlow(const std::string& code) {
  std::string form = EncodeQuery({
      {"client_id", clientID_},
      {"code", code},
      {"code_verifier", verifier_},
      {"grant_type", "authorization_code"},
      {"redirect_uri", redirectURL_},
  });
  httpclient::Client client(httpclient::Options{.timeout = limits_.TokenRequest});
  httpclient::Request req{.method = "POST",
                          .url = tokenURL_,
                          .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                          .body = std::move(form)};
  auto resp = client.Do(req, runctx::Background());
  if (!resp) return Fail(resp.error());

  nlohmann::json body = nlohmann::json::parse(resp->body, nullptr, false);
  bool isObject = body.is_object();
  if (resp->status == 200) {
    if (!isObject) return Fail(NewError("Unable to decode json from token response"));
    auto it = body.find("access_token");
    if (it == body.end() || !it->is_string()) return Fail(NewError("Unable to find token in token response"));
    return it->get<std::string>();
  }
  auto member = [&](const char* key) -> std::string {
    if (!isObject) return "";
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return Fail(Errorf("Token endpoint returned status %d, error=%s, description=%s", resp->status, member("error"),
                     member("error_description")));
}

}  // namespace qox::oauth
