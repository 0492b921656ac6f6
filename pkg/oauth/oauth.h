// Browser login: the OAuth 2.0 authorization-code flow with PKCE (challenge
// method S256) on a loopback callback.
//
//   auto s = oauth::Session::Create(oauthHost, clientID);
//   if (!s) return s.error();
//   auto url = (*s)->InitiateAuthorizationFlow();   // starts the callback server
//   ... show and open *url in the browser ...
//   auto token = (*s)->Token();                      // waits, checks, exchanges
//
// The OAuth server has its authorization endpoint at "<host>/oauth2/auth" and
// its token endpoint at "<host>/oauth2/token"; the client is public (no
// secret). The package writes nothing to the terminal and logs nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::oauth {

// Query values: each parameter name with its values in the order given.
using Values = std::map<std::string, std::vector<std::string>>;

// The callback listener.
class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the values of the first callback request, or a serving error.
  virtual Result<Values> Listen() = 0;
  // Starts serving; the port listened on.
  virtual Result<int> Start() = 0;
  // Stops serving and closes the listening socket; returns at once.
  virtual void Stop() = 0;
};

// How long a login may take.
struct Limits {
  // The wait for the browser's callback.
  std::chrono::milliseconds CallbackWait = std::chrono::minutes(10);
  // The whole token request.
  std::chrono::milliseconds TokenRequest = std::chrono::minutes(1);
};

// Fills the buffer with cryptographically random bytes, or fails.
using RandomSource = std::function<Err(unsigned char* buf, size_t n)>;
// OpenSSL's random source.
Err SystemRandom(unsigned char* buf, size_t n);

// The page every callback request gets ("text/html"): "Login Successful" and
// "You may now close this tab and continue using the CLI", self-contained.
extern const char* const loginSuccessPage;

// A listener on 127.0.0.1 with a port the system picks. Only the first
// request's query values are handed over; every request, that one and any
// later one, is answered with loginSuccessPage at once. Listen fails with
// "timed out waiting for the browser login" after wait.
std::unique_ptr<Listener> createListener(std::chrono::milliseconds wait);

// One browser login; made by Create, used once.
class Session {
 public:
  // A session with a fresh state (16 random bytes, padded URL-safe base64)
  // and verifier (32 random bytes, unpadded URL-safe base64). A failing
  // random source is an error; nothing weaker is used instead.
  static Result<std::unique_ptr<Session>> Create(const std::string& host, const std::string& clientID,
                                                 Limits limits = {}, const RandomSource& random = SystemRandom);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the callback listener; the address to open in the browser.
  Result<std::string> InitiateAuthorizationFlow();
  // Waits for the callback, checks its state and exchanges its code for the
  // access token. The listener is stopped on every return.
  Result<std::string> Token();

  // The authorization address for a callback on port; sets the redirect URL.
  std::string authorizationUrl(int port);
  // Exchanges the code at the token endpoint.
  Result<std::string> tokenFlow(const std::string& code);

  const std::string& State() const { return state_; }
  const std::string& Verifier() const { return verifier_; }
  const std::string& RedirectURL() const { return redirectURL_; }

 private:
  Session() = default;

  std::string clientID_;
  std::string authURL_;
  std::string tokenURL_;
  std::string redirectURL_;
  std::string verifier_;
  std::string state_;
  Limits limits_;
  std::unique_ptr<Listener> listener_;
};

// Unpadded URL-safe base64 of the SHA-256 of the verifier's text.
std::string CodeChallenge(const std::string& verifier);
// URL-safe base64, with or without "=" padding.
std::string Base64URL(const unsigned char* data, size_t n, bool padded);
// The parameters as a query: sorted by name, names and values escaped.
std::string EncodeQuery(const std::map<std::string, std::string>& params);

}  // namespace qox::oauth
