// `auth login` through the browser: a fake xdg-open records the address it
// is given, the test plays the browser's redirect to the loopback callback,
// and a loopback fake OAuth server answers the token request.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>
#include <re2/re2.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::login_test {
namespace {

std::string Base64URL(const unsigned char* p, size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += abc[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += abc[(acc << (6 - bits)) & 63];
  return out;
}

std::string S256(const std::string& verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return Base64URL(d, sizeof d);
}

// The fake OAuth server's token endpoint.
struct FakeOAuth {
  FakeOAuth() {
    fake.server().Post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      forms.push_back(req.params);
      res.status = status;
      res.set_content(body, "application/json");
    });
    fake.Start();
  }
  std::vector<httplib::Params> Forms() {
    std::lock_guard lk(mu);
    return forms;
  }
  std::string Param(size_t i, const std::string& key) {
    auto f = Forms();
    auto it = f.at(i).find(key);
    return it == f.at(i).end() ? "<none>" : it->second;
  }
  int status = 200;
  std::string body = R"({"access_token":"access-xyz-123","token_type":"bearer"})";
  std::mutex mu;
  std::vector<httplib::Params> forms;
  FakeServer fake;
};

// What the "browser" saw.
struct Browser {
  std::string url;   // what xdg-open was given
  std::string page;  // the callback's answer
  int port = 0;
  std::string state, challenge;
};

class BrowserLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_OAUTH_HOST"] = oauth.fake.url();
    box.env["TRELVO_QOX_OAUTH_CLIENT_ID"] = "client-1";
    XdgOpen(0);
    box.path_prefix.push_back(bin.path());
    cp.Start();
    box.env.merge(cp.Env());
  }
  // A fake xdg-open that records its argument and exits with status.
  void XdgOpen(int status) {
    std::string dir = bin.path().string();
    WriteProgram(bin.path(), "xdg-open",
                 "printf '%s' \"$1\" > \"" + dir + "/url.tmp\" && mv \"" + dir + "/url.tmp\" \"" + dir +
                     "/url\"\nexit " + std::to_string(status) + "\n");
  }

  // Runs `qox auth login ...`; once the address is opened, follows the
  // redirect with the query that callback makes from the browser's view.
  RunResult Login(const std::function<std::string(const Browser&)>& callback, Browser& b,
                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"auth", "login"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box.RunWhile(args, [&](pid_t) {
      fs::path url = bin.path() / "url";
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(url) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!fs::exists(url)) return;
      b.url = ReadAll(url);
      std::string port;
      RE2::PartialMatch(b.url, R"(redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+))", &port);
      RE2::PartialMatch(b.url, R"([?&]state=([^&]*))", &b.state);
      RE2::PartialMatch(b.url, R"([?&]code_challenge=([^&]*))", &b.challenge);
      if (port.empty()) return;
      b.port = std::stoi(port);
      httplib::Client c("127.0.0.1", b.port);
      c.set_url_encode(false);
      if (auto r = c.Get(callback(b))) b.page = r->body;
    });
  }
  bool Listening(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(std::chrono::seconds(2));
    return static_cast<bool>(c.Get("/"));
  }
  std::string Config() const { return ReadAll(box.home() / ".qox" / "config.yaml"); }
  std::string StoredPAT() const {
    std::string line;
    RE2::PartialMatch(Config(), R"((?m)^pat: (.*)$)", &line);
    return line == "null" ? "" : line;
  }

  Sandbox box;
  TempDir bin;
  FakeOAuth oauth;
  FakeControlPlane cp;
};

std::string GoodCallback(const Browser& b) { return "/?code=the-code-123&state=" + b.state; }

TEST_F(BrowserLogin, MintsAndStoresAToken) {
  Browser b;
  RunResult r = Login(GoodCallback, b, {"--log-level", "trace"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");

  // The address: sorted, escaped, a 43-character challenge, a padded state.
  EXPECT_TRUE(RE2::FullMatch(b.url, oauth.fake.url() +
                                        R"(/oauth2/auth\?client_id=client-1&code_challenge=[A-Za-z0-9_-]{43})"
                                        R"(&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\d+)"
                                        R"(&response_type=code&state=[A-Za-z0-9_-]{22}%3D%3D)"))
      << b.url;
  EXPECT_NE(r.err.find("\n\n" + b.url + "\n\n"), std::string::npos) << r.err;
  EXPECT_NE(Messages(r.err).find("Opening the following URL in your browser:\n"), std::string::npos);
  EXPECT_NE(b.page.find("Login Successful"), std::string::npos) << b.page;

  // The token request.
  ASSERT_EQ(oauth.Forms().size(), 1u);
  EXPECT_EQ(oauth.Param(0, "grant_type"), "authorization_code");
  EXPECT_EQ(oauth.Param(0, "code"), "the-code-123");
  EXPECT_EQ(oauth.Param(0, "client_id"), "client-1");
  EXPECT_EQ(oauth.Param(0, "redirect_uri"), "http://127.0.0.1:" + std::to_string(b.port));
  std::string verifier = oauth.Param(0, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(S256(verifier), b.challenge);

  // The minted token, with the access token as bearer.
  auto minted = cp.Requests("CreatePAT");
  ASSERT_EQ(minted.size(), 1u);
  EXPECT_EQ(minted[0].Header("Authorization"), "Bearer access-xyz-123");
  EXPECT_EQ(minted[0].variables["description"], "Auto Generated PAT for CLI Access");
  EXPECT_EQ(StoredPAT(), "fake-minted-token") << Config();
  EXPECT_NE(Config().find("8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01"), std::string::npos) << Config();
  EXPECT_NE(Messages(r.err).find("Successfully logged in as \"dev@example.com\"\n"), std::string::npos);
  EXPECT_FALSE(Listening(b.port));

  // No secret of the login reaches the log, even at trace level, where the
  // exchanges with the control plane are logged whole.
  EXPECT_NE(r.err.find("mutation CreatePAT"), std::string::npos);
  for (const std::string& secret :
       {std::string("access-xyz-123"), std::string("fake-minted-token"), std::string("the-code-123"), verifier}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

TEST_F(BrowserLogin, FailuresStoreNothing) {
  struct Case {
    std::string name;
    std::function<std::string(const Browser&)> callback;
    int tokenStatus = 200;
    std::string tokenBody = R"({"access_token":"access-xyz-123"})";
    std::string want;
  };
  const std::vector<Case> cases = {
      {.name = "wrong state",
       .callback = [](const Browser&) { return std::string("/?code=c&state=AAAAAAAAAAAAAAAAAAAAAA%3D%3D"); },
       .want = "Unable to perform OAuth: state does not match"},
      {.name = "denied",
       .callback = [](const Browser&) { return std::string("/?error=access_denied"); },
       .want = "Unable to perform OAuth: error=access_denied, description="},
      {.name = "token refused",
       .callback = GoodCallback,
       .tokenStatus = 400,
       .tokenBody = R"({"error":"invalid_grant"})",
       .want = "Unable to perform Oauth: Token endpoint returned status 400, error=invalid_grant, description="},
      {.name = "bare request",
       .callback = [](const Browser&) { return std::string("/"); },
       .want = "Unable to perform OAuth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin.path() / "url");
    oauth.status = c.tokenStatus;
    oauth.body = c.tokenBody;
    Browser b;
    RunResult r = Login(c.callback, b);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string messages = Messages(r.err);
    EXPECT_TRUE(messages.ends_with(c.want + "\n")) << messages;
    EXPECT_NE(b.page.find("Login Successful"), std::string::npos);
    EXPECT_EQ(StoredPAT(), "") << Config();
    EXPECT_EQ(Config().find("8a1f3c52"), std::string::npos) << Config();
    EXPECT_TRUE(cp.Requests("CreatePAT").empty());
    EXPECT_FALSE(Listening(b.port));
  }
}

TEST_F(BrowserLogin, ABrowserThatDoesNotOpen) {
  XdgOpen(1);
  Browser b;
  RunResult r = Login(GoodCallback, b);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(b.url + "\n\nError opening browser. Please open the URL in your browser to continue.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(StoredPAT(), "fake-minted-token") << Config();
}

// An interrupt while the browser opener still runs ends the opener; its
// failure is the interrupt's doing and adds no line of its own after the
// interrupt's, which stays the run's last.
TEST_F(BrowserLogin, AnInterruptWhileTheBrowserOpensEndsTheRunWithItsOwnLine) {
  std::string dir = bin.path().string();
  WriteProgram(bin.path(), "xdg-open",
               "printf '%s' \"$1\" > \"" + dir + "/url.tmp\" && mv \"" + dir + "/url.tmp\" \"" + dir +
                   "/url\"\nexec sleep 300\n");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(bin.path() / "url");
    PtyResult r = RunInPtyWhile(box, {"auth", "login"}, [&](const PtyControl& pty) {
      for (int i = 0; i < 3000 && !fs::exists(bin.path() / "url"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pty.pid, sig);
    });
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("Error opening browser"), std::string::npos) << r.output;
    std::vector<std::string> lines = ScreenLines(r.output);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Process interrupted. Terminating gracefully..."), std::string::npos) << r.output;
  }
}

// `auth login --pat`: only a control plane that answers and refuses the new
// token logs the user out; when it cannot be asked, the login stored before
// stays as it was.
TEST(TokenLogin, KeepsTheStoredLoginUnlessTheTokenIsRefused) {
  Sandbox box;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  FakeControlPlane cp;
  cp.OnRequest("GetUser", [](const RecordedRequest& r) {
    if (r.Header("Authorization") == "pat tok-down") return CannedResponse::Status(503, "upstream down");
    if (r.Header("Authorization") == "pat tok-bad") {
      return CannedResponse::Errors({{.message = "Authentication hook unauthorized this request"}});
    }
    return CannedResponse::Data(FakeControlPlane::DefaultData("GetUser"));
  });
  cp.Start();
  box.env.merge(cp.Env());
  const fs::path config = box.home() / ".qox" / "config.yaml";
  RunResult first = box.Run({"auth", "login", "--pat", "tok-1"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string loggedIn = ReadAll(config);
  ASSERT_NE(loggedIn.find("pat: tok-1\n"), std::string::npos) << loggedIn;
  ASSERT_NE(loggedIn.find("user_id: \"8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01\"\n"), std::string::npos) << loggedIn;

  // A port nothing listens on any more.
  std::string closed;
  {
    FakeControlPlane gone;
    gone.Start();
    closed = gone.URL();
  }
  struct Case {
    std::string name;
    std::string pat;
    std::string host;  // "" for the fake
    std::string wantError;  // a part of the error line
  };
  const Case cases[] = {
      {"unreachable", "new-token", closed, "Couldn't connect to server"},
      {"server error", "tok-down", "", "returned error 503 Service Unavailable: upstream down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.env["TRELVO_QOX_CONTROL_PLANE_HOST"] = c.host.empty() ? cp.URL() : c.host;
    RunResult r = box.Run({"auth", "login", "--pat", c.pat});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(LastMessage(r.err).find(c.wantError), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(config), loggedIn);
  }

  // A refused token still logs out, the earlier login with it.
  box.env["TRELVO_QOX_CONTROL_PLANE_HOST"] = cp.URL();
  RunResult bad = box.Run({"auth", "login", "--pat", "tok-bad"});
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_TRUE(LastMessage(bad.err).starts_with("PAT is invalid. To create a PAT, refer ")) << bad.err;
  const std::string after = ReadAll(config);
  EXPECT_NE(after.find("pat: null\n"), std::string::npos) << after;
  EXPECT_NE(after.find("user_id: null\n"), std::string::npos) << after;
}

// Opened once; waited for with a limit, so that a run that never gets there
// fails the test instead of hanging it.
class Latch {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(60), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// `auth login --pat` interrupted while the control plane checks the new
// token (the fake holds its answer until the run is over): the login stored
// before stays as it was, token and user, on a terminal too, and no write
// fails on the way out.
TEST(TokenLogin, AnInterruptWhileTheTokenIsCheckedKeepsTheStoredLogin) {
  Sandbox box;
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  const fs::path config = box.home() / ".qox" / "config.yaml";
  struct Case {
    std::string name;
    bool terminal;
    int signal;  // 0: Ctrl-C typed on the terminal
  };
  for (const Case& c : {Case{"SIGTERM", false, SIGTERM}, Case{"SIGTERM on a terminal", true, SIGTERM},
                        Case{"SIGHUP on a terminal", true, SIGHUP}, Case{"Ctrl-C on a terminal", true, 0}}) {
    SCOPED_TRACE(c.name);
    Latch asked, answer;
    FakeControlPlane cp;
    cp.OnRequest("GetUser", [&](const RecordedRequest& r) {
      if (r.Header("Authorization") == "pat tok-new") {
        asked.Open();
        answer.Wait();
        return CannedResponse::Data(
            R"({"users":[{"id":"0b6d7e3a-4c1f-4a8e-9d2b-7f3e5a1c9b20","email":"new@example.com"}]})");
      }
      return CannedResponse::Data(FakeControlPlane::DefaultData("GetUser"));
    });
    cp.Start();
    box.env["TRELVO_QOX_CONTROL_PLANE_HOST"] = cp.URL();
    RunResult first = box.Run({"auth", "login", "--pat", "tok-1"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string loggedIn = ReadAll(config);
    ASSERT_NE(loggedIn.find("pat: tok-1\n"), std::string::npos) << loggedIn;
    ASSERT_NE(loggedIn.find("user_id: \"8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01\"\n"), std::string::npos) << loggedIn;

    const std::vector<std::string> args = {"auth", "login", "--pat", "tok-new"};
    auto interrupt = [&](pid_t pid, int terminal) {
      if (!asked.Wait()) return;
      if (c.signal) {
        kill(pid, c.signal);
      } else {
        (void)!write(terminal, "\x03", 1);
      }
    };
    int status = -1;
    std::string output;
    if (c.terminal) {
      PtyResult r = RunInPtyWhile(box, args, [&](const PtyControl& pty) { interrupt(pty.pid, pty.terminal); });
      status = r.status;
      output = r.output;
    } else {
      RunResult r = box.RunWhile(args, [&](pid_t pid) { interrupt(pid, -1); });
      status = r.status;
      output = r.out + r.err;
    }
    answer.Open();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Process interrupted. Terminating gracefully..."), std::string::npos) << output;
    // The interrupt's line is the run's last: no second line reports the
    // cancelled request as a failure of its own.
    EXPECT_EQ(output.find("interrupted system call"), std::string::npos) << output;
    EXPECT_EQ(output.find("context canceled"), std::string::npos) << output;
    std::vector<std::string> lines = ScreenLines(output);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Process interrupted. Terminating gracefully..."), std::string::npos) << output;
    EXPECT_EQ(ReadAll(config), loggedIn);
  }
}

}  // namespace
}  // namespace qox::testing::login_test
