/*
 * Tests the browser login end to end against a fake token endpoint, with a thread playing the
 * browser. RunFlow starts the callback listener, reads the port back from the redirect URL, and
 * lets the browser thread send its request while the main thread blocks in Token. It joins that
 * thread before returning. TokenEndpoint records every form the session posts, so a test can tell
 * whether an exchange took place and with which fields. Most tests end by checking that nothing
 * listens on the callback port any more.
 */
#include "pkg/oauth/oauth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include "pkg/urls/urls.h"
#include "tests/support/fake_server.h"

namespace qox::oauth::oauth_test {
namespace {

using qox::testing::FakeServer;

// Bytes 0, 1, 2, ... on every draw.
Err CountingRandom(unsigned char* buf, size_t n) {
  // Fixed bytes make the state and verifier predictable, so the authorization address can be
  // compared in full; a 16-byte state is then the encoding of bytes 0 through 15.
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(i);
  return nullptr;
}

TEST(OAuthSession, StateVerifierAndChallenge) {
  // SHA-256 of "abc" is ba7816bf...15ad.
  EXPECT_EQ(CodeChallenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  // The bytes 0xfb 0xff 0xbf split into the 6-bit groups 62, 63, 62, 63, which the URL-safe
  // alphabet writes as '-' and '_'. Two bytes give the groups 62, 63, 60, so "-_8", plus one "="
  // when padded.
  const unsigned char bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Base64URL(bytes, 3, true), "-_-_");
  EXPECT_EQ(Base64URL(bytes, 2, true), "-_8=");
  EXPECT_EQ(Base64URL(bytes, 2, false), "-_8");

  auto a = Session::Create("https://auth.example", "client-1");
  auto b = Session::Create("https://auth.example", "client-1");
  ASSERT_TRUE(a && b);
  for (const Session* s : {a->get(), b->get()}) {
    // 16 state bytes are five full 3-byte groups plus one spare byte, which is 20 + 4 characters
    // ending in "==". 32 verifier bytes are 256 bits, which is 43 characters with no padding.
    EXPECT_EQ(s->State().size(), 24u);
    EXPECT_TRUE(s->State().ends_with("==")) << s->State();
    EXPECT_EQ(s->Verifier().size(), 43u);
    EXPECT_EQ(s->State().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos);
    EXPECT_EQ(s->Verifier().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_NE((*a)->State(), (*b)->State());
  EXPECT_NE((*a)->Verifier(), (*b)->Verifier());
}

TEST(OAuthSession, AFailingRandomSourceFailsTheLogin) {
  int calls = 0;
  auto s = Session::Create("https://auth.example", "c", {}, [&](unsigned char*, size_t) -> Err {
    ++calls;
    return NewError("entropy unavailable");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "unable to generate the login state: entropy unavailable");
  // One call shows that Create gives up at the first failure, without retrying.
  EXPECT_EQ(calls, 1);
}

TEST(OAuthSession, AuthorizationURL) {
  auto s = Session::Create("https://auth.example/base", "client 1", {}, CountingRandom);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->State(), "AAECAwQFBgcICQoLDA0ODw==");
  std::string challenge = CodeChallenge((*s)->Verifier());
  // Parameters come sorted by name. The space in the client id becomes "+", and the ':' and '/' of
  // the redirect and the '=' of the state are percent-escaped.
  EXPECT_EQ((*s)->authorizationUrl(4711),
            "https://auth.example/base/oauth2/auth?client_id=client+1&code_challenge=" + challenge +
                "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711&response_type=code"
                "&state=AAECAwQFBgcICQoLDA0ODw%3D%3D");
  EXPECT_EQ((*s)->RedirectURL(), "http://127.0.0.1:4711");

  auto q = Session::Create("https://auth.example/x?tenant=t", "c", {}, CountingRandom);
  ASSERT_TRUE(q);
  EXPECT_TRUE((*q)->authorizationUrl(1).starts_with("https://auth.example/x?tenant=t/oauth2/auth&client_id=c&"));
}

// A fake token endpoint that records the forms it gets.
class TokenEndpoint {
 public:
  TokenEndpoint() {
    // The form is recorded under mu before any wait on hold, so a test sees the request even when
    // the answer is held back.
    fake.server().Post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu);
        forms.push_back(req.params);
        contentTypes.push_back(req.get_header_value("Content-Type"));
      }
      // hold lets a test keep the answer back past the session's TokenRequest limit; TimeLimits
      // releases it after the flow so the handler can return.
      if (hold.valid()) hold.wait();
      res.status = status;
      res.set_content(body, "application/json");
    });
    fake.Start();
  }
  std::string Host() const { return fake.url(); }
  int status = 200;
  std::string body = R"({"access_token":"access-1","token_type":"bearer"})";
  std::shared_future<void> hold;  // when set, answers wait for it
  std::mutex mu;
  std::vector<httplib::Params> forms;
  std::vector<std::string> contentTypes;
  // Declared last, fake is destroyed first, before the mutex and vectors its handler writes to.
  FakeServer fake;
};

struct Callback {
  std::string query;  // what the browser's redirect carries, "" for none
};

// Runs Token while a "browser" follows the redirect with target (built from
// the session's state) and then sends a second request.
struct Flow {
  Result<std::string> token = Fail(NewError("not run"));
  std::string page, contentType, secondPage;
  int port = 0;
};

// target gets the session so it can put that session's own state into the callback query.
// secondRequest sends another request after the first is answered, to show that later requests
// still get the page.
Flow RunFlow(Session& s, const std::function<std::string(const Session&)>& target, bool secondRequest = false) {
  Flow f;
  auto url = s.InitiateAuthorizationFlow();
  if (!url) {
    f.token = Fail(url.error());
    return f;
  }
  f.port = std::stoi(s.RedirectURL().substr(s.RedirectURL().rfind(':') + 1));
  // The thread captures f and s by reference, so it is joined before f is returned; meanwhile
  // Token runs on this thread, waiting for the browser's request.
  std::thread browser([&] {
    httplib::Client c("127.0.0.1", f.port);
    c.set_url_encode(false);  // the target goes as a browser sends it
    if (auto r = c.Get(target(s))) {
      f.page = r->body;
      f.contentType = r->get_header_value("Content-Type");
    }
    if (secondRequest) {
      if (auto r = c.Get("/favicon.ico")) f.secondPage = r->body;
    }
  });
  f.token = s.Token();
  browser.join();
  return f;
}

// A failed connection gives an empty result, so false means nothing accepts on the port; the
// two-second connect limit keeps the check bounded.
bool Listening(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(std::chrono::seconds(2));
  return static_cast<bool>(c.Get("/"));
}

std::string WithState(const Session& s, const std::string& rest) {
  // The state ends in "==", so it is escaped to "%3D%3D" and reaches the listener as the session
  // holds it.
  return "/?" + rest + "&state=" + urls::QueryEscape(s.State());
}

TEST(OAuthSession, CodeExchangedForTheAccessToken) {
  TokenEndpoint ep;
  auto s = Session::Create(ep.Host(), "client-1");
  ASSERT_TRUE(s);
  Flow f = RunFlow(
      **s, [](const Session& s) { return WithState(s, "code=the-code"); }, true);
  ASSERT_TRUE(f.token) << f.token.error().Message();
  EXPECT_EQ(*f.token, "access-1");
  EXPECT_NE(f.page.find("Login Successful"), std::string::npos);
  EXPECT_NE(f.page.find("You may now close this tab and continue using the CLI"), std::string::npos);
  EXPECT_EQ(f.contentType, "text/html");
  // Nothing is loaded from elsewhere.
  EXPECT_EQ(f.page.find("http"), std::string::npos);
  EXPECT_EQ(f.page.find("<script"), std::string::npos);

  ASSERT_EQ(ep.forms.size(), 1u);
  httplib::Params want{{"client_id", "client-1"},
                       {"code", "the-code"},
                       {"code_verifier", (*s)->Verifier()},
                       {"grant_type", "authorization_code"},
                       {"redirect_uri", (*s)->RedirectURL()}};
  // Exact equality also shows that no field beyond these five is sent.
  EXPECT_EQ(ep.forms[0], want);
  EXPECT_EQ(ep.contentTypes[0], "application/x-www-form-urlencoded");
  EXPECT_FALSE(Listening(f.port));
}

TEST(OAuthSession, CallbackOutcomes) {
  struct Case {
    std::string name;
    std::function<std::string(const Session&)> target;
    int status = 200;
    std::string body = R"({"access_token":"access-1"})";
    std::string want;  // the token, or the error text
    bool exchanged = false;
  };
  // A code wins over an error in the same callback. A missing or wrong state fails before any
  // exchange. error and description are reported even when empty. A callback without a query gives
  // the bare message. The endpoint's refusals report the status and the JSON error fields, empty
  // when the body is not JSON. A non-string access_token counts as not found.
  const std::vector<Case> cases = {
      {.name = "code and error is a code callback",
       .target = [](const Session& s) { return WithState(s, "code=c1&error=x&error_description=y"); },
       .want = "access-1",
       .exchanged = true},
      {.name = "wrong state",
       .target = [](const Session&) { return std::string("/?code=c1&state=AAAAAAAAAAAAAAAAAAAAAA%3D%3D"); },
       .want = "Unable to perform OAuth: state does not match"},
      {.name = "state missing",
       .target = [](const Session&) { return std::string("/?code=c1"); },
       .want = "Unable to perform OAuth: state does not match"},
      {.name = "denied",
       .target = [](const Session&) { return std::string("/?error=access_denied"); },
       .want = "Unable to perform OAuth: error=access_denied, description="},
      {.name = "description only",
       .target = [](const Session&) { return std::string("/callback?error_description=no+way"); },
       .want = "Unable to perform OAuth: error=, description=no way"},
      {.name = "no query",
       .target = [](const Session&) { return std::string("/"); },
       .want = "Unable to perform OAuth"},
      {.name = "token refused",
       .target = [](const Session& s) { return WithState(s, "code=c1"); },
       .status = 400,
       .body = R"({"error":"invalid_grant"})",
       .want = "Unable to perform Oauth: Token endpoint returned status 400, error=invalid_grant, description=",
       .exchanged = true},
      {.name = "refusal without JSON",
       .target = [](const Session& s) { return WithState(s, "code=c1"); },
       .status = 502,
       .body = "bad gateway",
       .want = "Unable to perform Oauth: Token endpoint returned status 502, error=, description=",
       .exchanged = true},
      {.name = "numeric token",
       .target = [](const Session& s) { return WithState(s, "code=c1"); },
       .body = R"({"access_token":42})",
       .want = "Unable to perform Oauth: Unable to find token in token response",
       .exchanged = true},
      {.name = "not JSON",
       .target = [](const Session& s) { return WithState(s, "code=c1"); },
       .body = "<html>",
       .want = "Unable to perform Oauth: Unable to decode json from token response",
       .exchanged = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh endpoint and session, because a session is used once and forms must
    // count only this case's exchange.
    TokenEndpoint ep;
    ep.status = c.status;
    ep.body = c.body;
    auto s = Session::Create(ep.Host(), "client-1");
    ASSERT_TRUE(s);
    Flow f = RunFlow(**s, c.target);
    std::string got = f.token ? *f.token : f.token.error().Message();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ep.forms.size(), c.exchanged ? 1u : 0u);
    // The browser gets the page whatever the outcome.
    EXPECT_NE(f.page.find("Login Successful"), std::string::npos);
    EXPECT_FALSE(Listening(f.port));
  }
}

TEST(OAuthSession, OnlyTheFirstRequestCounts) {
  TokenEndpoint ep;
  auto s = Session::Create(ep.Host(), "client-1");
  ASSERT_TRUE(s);
  // Both requests are answered before Token is called, so the listener keeps the first request's
  // values until Listen asks for them.
  auto url = (*s)->InitiateAuthorizationFlow();
  ASSERT_TRUE(url);
  int port = std::stoi((*s)->RedirectURL().substr((*s)->RedirectURL().rfind(':') + 1));
  httplib::Client c("127.0.0.1", port);
  // Both are answered before anyone listens; the second changes nothing.
  auto first = c.Get(WithState(**s, "code=first"));
  auto second = c.Get(WithState(**s, "code=second"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(second->body.find("Login Successful"), std::string::npos);
  auto token = (*s)->Token();
  ASSERT_TRUE(token) << token.error().Message();
  ASSERT_EQ(ep.forms.size(), 1u);
  EXPECT_EQ(ep.forms[0].find("code")->second, "first");
}

TEST(OAuthSession, AnIdleConnectionDoesNotHoldUpTheEnd) {
  TokenEndpoint ep;
  auto s = Session::Create(ep.Host(), "client-1");
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->InitiateAuthorizationFlow());
  int port = std::stoi((*s)->RedirectURL().substr((*s)->RedirectURL().rfind(':') + 1));
  // A connection opened ahead that never sends a request (browsers do that).
  int idle = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(idle, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  httplib::Client c("127.0.0.1", port);
  ASSERT_TRUE(c.Get(WithState(**s, "code=c1")));
  ASSERT_TRUE((*s)->Token());
  // Token returned while the idle connection is still open: nothing waited
  // for the server to give up on it.
  char byte;
  // With MSG_DONTWAIT, -1 with EAGAIN means the connection is still open with nothing to read; 0
  // would mean the server had closed it.
  EXPECT_EQ(recv(idle, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  close(idle);
  EXPECT_FALSE(Listening(port));
}

TEST(OAuthSession, TimeLimits) {
  // No callback in time.
  auto s = Session::Create("http://127.0.0.1:9", "c", {.CallbackWait = std::chrono::milliseconds(50)});
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->InitiateAuthorizationFlow());
  auto token = (*s)->Token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Message(), "Unable to perform OAuth: timed out waiting for the browser login");

  // A token endpoint that does not answer in time.
  TokenEndpoint ep;
  std::promise<void> release;
  // The endpoint holds its answer until release, so the 200 ms TokenRequest limit ends the request
  // first.
  ep.hold = release.get_future().share();
  auto slow = Session::Create(ep.Host(), "c", {.TokenRequest = std::chrono::milliseconds(200)});
  ASSERT_TRUE(slow);
  Flow f = RunFlow(**slow, [](const Session& s) { return WithState(s, "code=c1"); });
  release.set_value();
  ASSERT_FALSE(f.token);
  // Only the prefix is pinned, since the rest depends on how the request failed.
  EXPECT_TRUE(f.token.error().Message().starts_with("Unable to perform Oauth: ")) << f.token.error().Message();

  // A token endpoint that cannot be reached.
  auto closed = Session::Create("http://127.0.0.1:9", "c");
  ASSERT_TRUE(closed);
  // The callback succeeds, so the failure comes from posting to a port where nothing answers.
  Flow g = RunFlow(**closed, [](const Session& s) { return WithState(s, "code=c1"); });
  ASSERT_FALSE(g.token);
  EXPECT_TRUE(g.token.error().Message().starts_with("Unable to perform Oauth: ")) << g.token.error().Message();
}

}  // namespace
}  // namespace qox::oauth::oauth_test
