/*
 * Tests the execution context end to end against a loopback fake control plane, with HOME, TMPDIR
 * and the TRELVO_QOX_ and proxy variables isolated per test. Each case builds contexts through
 * NewExecutionContext, Init and Setup on string streams, then checks what reached the fake, the
 * global configuration file under HOME/.qox and the captured standard error. Together they cover
 * the user-id lookup, TLS and certificate settings, the timeout's precedence and range, trace
 * logging, the switches, a second Setup, the plugin directories, the bearer factory, cancellation
 * and the crash channel.
 */
#include "pkg/context/execution_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/settings.h"
#include "pkg/config/store.h"
#include "pkg/error/error.h"
#include "pkg/gql/client.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/log.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/tls.h"

namespace qox::context::execution_context_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::CannedResponse;
using qox::testing::FakeControlPlane;
using qox::testing::TempDir;

// The id the fake returns for GetUser; finding it in the configuration file shows that it was
// saved.
const char* kUserID = "0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87";
const char* kToken = "tok-4f0e9c1d2b3a";
// The exact GraphQL request body the user lookup must send.
const char* kGetUserBody =
    R"({"query":"\nquery GetUser {\n\tusers {\n\t\tid\n\t\temail\n\t}\n}\n","operationName":"GetUser"})";

// A fresh HOME and temporary directory, no TRELVO_QOX_ settings from outside,
// and the control plane at a loopback fake.
class ExecutionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME and TMPDIR are listed too, so TearDown restores them after SetUp points them into the
    // temporary directory.
    for (const char* v : {"TRELVO_QOX_PAT", "TRELVO_QOX_USER_ID", "TRELVO_QOX_TIMEOUT", "TRELVO_QOX_CERTIFICATE-AUTHORITY",
                          "TRELVO_QOX_INSECURE-SKIP-TLS-VERIFY", "TRELVO_QOX_INTERNAL_GOD_MODE",
                          "TRELVO_QOX_CLI_ENVIRONMENT", "TRELVO_QOX_CONTROL_PLANE_HOST", "HTTPS_PROXY", "https_proxy",
                          "HTTP_PROXY", "http_proxy", "HOME", "TMPDIR"}) {
      const char* was = getenv(v);
      saved_.emplace_back(v, was ? std::optional<std::string>(was) : std::nullopt);
      unsetenv(v);
    }
    // Saved because Setup changes the process-wide log level.
    level_ = log::GlobalLevel();
    setenv("HOME", home.path().c_str(), 1);
    fs::create_directories(home.path() / "tmp");
    // TMPDIR lies inside the temporary HOME, so the tests can check that nothing is left there.
    setenv("TMPDIR", (home.path() / "tmp").c_str(), 1);
    // Registered before Start, so the very first lookup already finds a user.
    cp.OnData("GetUser", std::string(R"({"users":[{"id":")") + kUserID + R"(","email":"dev@example.com"}]})");
    cp.Start();
    // Every Setup then talks to the fake instead of the built-in host.
    setenv("TRELVO_QOX_CONTROL_PLANE_HOST", cp.URL().c_str(), 1);
  }

  // Puts back the variables SetUp took over (the tests change no others) and
  // the process-wide log level Init sets, so that the next test in this
  // process starts from the same state.
  void TearDown() override {
    log::SetGlobalLevel(level_);
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  // A context on string streams, initialised and set up.
  std::unique_ptr<ExecutionContext> Run(const std::string& logLevel = "", Err* err = nullptr) {
    // Cleared on each call, so each run's checks see only that run's log output; out_ is never
    // cleared.
    err_.str("");
    auto ec = NewExecutionContext({"qox"}, Streams{&out_, &err_, &in_});
    ec->Settings.LogLevel = logLevel;
    EXPECT_FALSE(ec->Init());
    Err e = ec->Setup();
    // With err given the caller checks the result; without it Setup must succeed.
    if (err) *err = e;
    else EXPECT_FALSE(e) << e.Message();
    return ec;
  }

  // A token stored without its owner's id, as an older version's login
  // could leave it.
  void StoreToken(const std::string& token) {
    // Run first, so that Paths.GlobalConfigFile is filled in.
    auto ec = Run();
    GlobalConfig g;
    // Reads what is already stored, so the token is added to it rather than replacing the file's
    // other settings.
    ASSERT_FALSE(g.read(ec->Paths.GlobalConfigFile));
    g.PAT = token;
    ASSERT_FALSE(g.write(ec->Paths.GlobalConfigFile));
  }

  std::string ConfigFile() const { return qox::testing::ReadAll(home.path() / ".qox" / "config.yaml"); }

  TempDir home;
  FakeControlPlane cp;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  log::Level level_ = log::Level::Trace;
};

TEST_F(ExecutionContextTest, StoredTokenWithoutUserIDLooksTheUserUpOnce) {
  auto first = Run();
  // Nothing reaches the fake while no token is stored.
  EXPECT_TRUE(cp.Requests().empty());  // no token: no lookup
  EXPECT_FALSE(first->IsLoggedIn());
  StoreToken(kToken);

  auto ec = Run();
  auto reqs = cp.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/graphql");
  // The stored token travels as a "pat" authorization, together with the client name, version and
  // JSON content type.
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("pat ") + kToken);
  EXPECT_EQ(reqs[0].Header("X-Client-Name"), "qox-cli");
  EXPECT_EQ(reqs[0].Header("X-Client-Version"), settings::kBuildVersion);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, kGetUserBody);
  EXPECT_NE(ConfigFile().find(kUserID), std::string::npos) << ConfigFile();
  ASSERT_TRUE(ec->Settings.GlobalConfig && ec->Settings.GlobalConfig->UserID);
  EXPECT_EQ(ec->Settings.GlobalConfig->UserID->String(), kUserID);
  EXPECT_TRUE(ec->IsLoggedIn());

  // This run finds the saved id and makes no request.
  Run();
  EXPECT_EQ(cp.Requests().size(), 1u);  // the stored id: no second lookup
}

TEST_F(ExecutionContextTest, ControlPlaneDownOrFailingIsADebugLineOnly) {
  StoreToken(kToken);
  // A 500 makes the lookup fail while Setup still succeeds; the failure appears only at debug
  // level.
  cp.On("GetUser", CannedResponse{.status = 500, .body = "boom"});
  auto ec = Run("debug");
  EXPECT_NE(err_.str().find("Error fetching user"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("returned error 500 Internal Server Error: boom"), std::string::npos);
  EXPECT_EQ(ConfigFile().find(kUserID), std::string::npos);

  // With the fake stopped the connection fails, and that too is only a debug line.
  cp.Stop();
  Run("debug");
  EXPECT_NE(err_.str().find("Error fetching user"), std::string::npos) << err_.str();

  Run();  // at info the failure is not shown
  EXPECT_EQ(err_.str().find("Error fetching user"), std::string::npos) << err_.str();
}

TEST_F(ExecutionContextTest, UserIDThatCannotBeStoredIsADebugLineOnly) {
  StoreToken(kToken);
  // No file may grow past the stored configuration's size, so the
  // configuration with the id cannot be written.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // The limit equals the current configuration's size, so writing it with the id added must fail.
  small.rlim_cur = fs::file_size(home.path() / ".qox" / "config.yaml");
  // SIGXFSZ is ignored, so passing the limit fails the write with an error instead of ending the
  // test process.
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Run("debug");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  // The debug line is matched in its JSON form.
  EXPECT_NE(err_.str().find("\"message\":\"Error saving user ID\""), std::string::npos) << err_.str();
  EXPECT_EQ(ConfigFile().find(kUserID), std::string::npos);
}

TEST_F(ExecutionContextTest, CertificateAuthoritySettings) {
  StoreToken(kToken);
  qox::testing::WriteAll(home.path() / "empty.pem", "nothing\n");
  struct Case {
    std::string value;
    std::string wantPrefix;
  };
  // A missing file fails when read; a file holding no certificate fails when appended to the pool.
  const Case cases[] = {
      {"missing.pem", "creating http client failed: error reading CA missing.pem: open "},
      {(home.path() / "empty.pem").string(), "creating http client failed: unable to append given CA cert"},
  };
  for (const auto& c : cases) {
    setenv("TRELVO_QOX_CERTIFICATE-AUTHORITY", c.value.c_str(), 1);
    Err err;
    Run("", &err);
    ASSERT_TRUE(err) << c.value;
    EXPECT_TRUE(err.Message().starts_with(c.wantPrefix)) << err.Message();
    // The error's operation chain runs from Setup's op down to the TLS configuration builder.
    auto ops = interror::Ops(err);
    EXPECT_EQ(ops.front(), "cli.ExecutionContext.Init");
    EXPECT_EQ(ops.back(), "httpc.GenerateTLSConfig");
  }
  // An empty variable does not count.
  setenv("TRELVO_QOX_CERTIFICATE-AUTHORITY", "", 1);
  // The empty variable lets Setup succeed and save the id; Logout clears it, and StoreToken puts
  // back a token without one so the next runs look the user up again.
  ASSERT_FALSE(Run()->Logout());
  unsetenv("TRELVO_QOX_CERTIFICATE-AUTHORITY");
  StoreToken(kToken);

  // The control plane over HTTPS with a self-signed certificate.
  auto cert = qox::testing::MakeSelfSignedCert(home.path());
  // Serves HTTPS with the self-signed pair, which the default trust store does not hold.
  FakeControlPlane tls(cert.certFile.string(), cert.keyFile.string());
  tls.OnData("GetUser", std::string(R"({"users":[{"id":")") + kUserID + R"(","email":"dev@example.com"}]})");
  tls.Start();
  setenv("TRELVO_QOX_CONTROL_PLANE_HOST", tls.URL().c_str(), 1);

  auto untrusted = Run("debug");
  EXPECT_FALSE(untrusted->Settings.GlobalConfig->UserID);
  EXPECT_NE(err_.str().find("Error fetching user"), std::string::npos);
  // The handshake fails, so no request reaches the handler.
  EXPECT_TRUE(tls.Requests().empty());

  setenv("TRELVO_QOX_CERTIFICATE-AUTHORITY", cert.certFile.c_str(), 1);
  // With the certificate given as CA the same lookup succeeds.
  auto trusted = Run();
  EXPECT_TRUE(trusted->Settings.GlobalConfig->UserID);
  EXPECT_EQ(tls.Requests().size(), 1u);
  unsetenv("TRELVO_QOX_CERTIFICATE-AUTHORITY");

  // Logout and a fresh token again, so the skip-verify run has a lookup to make.
  ASSERT_FALSE(trusted->Logout());
  StoreToken(kToken);
  setenv("TRELVO_QOX_INSECURE-SKIP-TLS-VERIFY", "true", 1);
  auto skipped = Run();
  EXPECT_TRUE(skipped->Settings.GlobalConfig->UserID);
  // Verification is skipped, a second request arrives, and a warning names the variable.
  EXPECT_EQ(tls.Requests().size(), 2u);
  EXPECT_NE(err_.str().find("TRELVO_QOX_INSECURE-SKIP-TLS-VERIFY is set: server certificates are not verified"),
            std::string::npos)
      << err_.str();
}

TEST_F(ExecutionContextTest, TimeoutFromFlagThenEnvironmentThenDefault) {
  // Builds one context, with or without a --timeout flag bound to 5, and returns HttpClient's
  // timeout.
  auto timeoutWith = [&](bool flag, const char* env) {
    if (env) setenv("TRELVO_QOX_TIMEOUT", env, 1);
    else unsetenv("TRELVO_QOX_TIMEOUT");
    auto ec = NewExecutionContext({"qox"}, Streams{&out_, &err_, &in_});
    if (flag) {
      ec->Settings.ConfigStore->BindFlag("timeout", config::FlagBinding{.changed = [] { return true; },
                                                               .value = [] { return std::string("5"); },
                                                               .defaultValue = "100"});
    }
    EXPECT_FALSE(ec->Init());
    Err e = ec->Setup();
    EXPECT_FALSE(e) << e.Message();
    // Both clients must share one timeout.
    EXPECT_EQ(ec->Clients.NoAuthHTTPClient->Timeout(), ec->Clients.HttpClient->Timeout());
    return ec->Clients.HttpClient->Timeout().count();
  };
  // Flag 5 beats environment 7; the environment beats the default 100; non-numeric text reads as
  // 0.
  EXPECT_EQ(timeoutWith(true, "7"), 5);
  EXPECT_EQ(timeoutWith(false, "7"), 7);
  EXPECT_EQ(timeoutWith(false, nullptr), 100);
  EXPECT_EQ(timeoutWith(false, "soon"), 0);  // no limit of the clients' own
}

TEST_F(ExecutionContextTest, TimeoutBeyondTheLargestIsRefused) {
  struct Case {
    bool flag;
    std::string value;
    std::string err;  // empty: accepted
  };
  const std::string tooLarge = " is out of range: at most 2147483647 seconds";
  // Overflowing values with or without '+', and 2147483648, are refused; 2147483647 is the largest
  // accepted, and a negative overflow passes.
  const Case cases[] = {
      {true, "9223372036854775807", "timeout 9223372036854775807" + tooLarge},
      {false, "9223372036854775807", "timeout 9223372036854775807" + tooLarge},
      {false, "+99999999999999999999", "timeout +99999999999999999999" + tooLarge},
      {false, "2147483648", "timeout 2147483648" + tooLarge},
      {false, "2147483647", ""},
      {false, "-99999999999999999999", ""},  // not a number of seconds: no limit
  };
  for (const auto& c : cases) {
    setenv("TRELVO_QOX_TIMEOUT", c.value.c_str(), 1);
    auto ec = NewExecutionContext({"qox"}, Streams{&out_, &err_, &in_});
    if (c.flag) {
      ec->Settings.ConfigStore->BindFlag("timeout", config::FlagBinding{.changed = [] { return true; },
                                                               .value = [&c] { return c.value; },
                                                               .defaultValue = "100"});
      // The environment holds an acceptable 7, so in flag cases the refusal can only come from the
      // flag's value.
      setenv("TRELVO_QOX_TIMEOUT", "7", 1);
    }
    EXPECT_FALSE(ec->Init());
    Err e = ec->Setup();
    if (c.err.empty()) {
      EXPECT_FALSE(e) << c.value << ": " << e.Message();
    } else {
      ASSERT_TRUE(e) << c.value;
      EXPECT_EQ(e.Message(), "creating http client failed: " + c.err);
      // The refusal comes before any client is assigned, so this fresh context has none.
      EXPECT_FALSE(ec->Clients.HttpClient);
    }
  }
  unsetenv("TRELVO_QOX_TIMEOUT");
}

TEST_F(ExecutionContextTest, TraceLogsTheExchangeWithoutTheToken) {
  StoreToken(kToken);
  // Upper-case TRACE is accepted as a level and makes the HTTP layer log requests and responses.
  Run("TRACE");
  std::string log = err_.str();
  EXPECT_NE(log.find("HTTP request"), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP response"), std::string::npos);
  EXPECT_NE(log.find("dev@example.com"), std::string::npos);  // the body is there
  // The token must not appear even though the request carried it.
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST_F(ExecutionContextTest, SwitchesAndSecondSetup) {
  struct Case {
    const char* value;
    bool want;
  };
  // Only "true" after trimming counts, and case matters.
  for (const Case& c : {Case{" true ", true}, Case{"true", true}, Case{"TRUE", false}, Case{"1", false}}) {
    setenv("TRELVO_QOX_INTERNAL_GOD_MODE", c.value, 1);
    EXPECT_EQ(Run()->Settings.GodMode, c.want) << "[" << c.value << "]";
  }
  unsetenv("TRELVO_QOX_INTERNAL_GOD_MODE");

  auto bad = Run("loud");
  EXPECT_NE(err_.str().find("error parsing log-level flag"), std::string::npos) << err_.str();
  // An unparsable level leaves the global level at info.
  EXPECT_EQ(log::GlobalLevel(), log::Level::Info);

  auto ec = Run();
  EXPECT_FALSE(ec->Run.ID.IsNil());
  // The usage event carries the run's execution id.
  EXPECT_EQ(ec->Run.TelemetryEvent->GetConfig().ExecutionID, ec->Run.ID);
  EXPECT_FALSE(ec->Clients.PluginsConfig->Repo.DisableCloneOrUpdate);
  EXPECT_EQ(ec->Paths.LastUpdateCheckFile, (home.path() / ".qox" / "last_update_check_at").string());
  auto id = ec->Run.ID;
  auto spinner = ec->Spinner;
  auto client = ec->Clients.HttpClient;
  // With the configuration dropped, the second Setup reads it again.
  ec->Settings.GlobalConfig.reset();
  ASSERT_FALSE(ec->Setup());
  // A second Setup keeps the execution id and the spinner but builds a new HTTP client.
  EXPECT_EQ(ec->Run.ID, id);
  EXPECT_EQ(ec->Spinner, spinner);
  EXPECT_NE(ec->Clients.HttpClient, client);
  EXPECT_TRUE(ec->Settings.GlobalConfig);

  setenv("TRELVO_QOX_CLI_ENVIRONMENT", "docker", 1);
  // In the docker CLI environment the plugin repository is neither cloned nor updated.
  EXPECT_TRUE(Run()->Clients.PluginsConfig->Repo.DisableCloneOrUpdate);
}

TEST_F(ExecutionContextTest, PluginDirectoriesAndNoTemporaryDirectoryLeft) {
  std::string madeTmp;
  {
    auto ec = Run();
    fs::path base = home.path() / ".qox" / "plugins";
    // Prepare creates the plugin base and its three subdirectories.
    for (const char* d : {"", "store", "bin", "receipts"}) EXPECT_TRUE(fs::is_directory(base / d)) << d;
    EXPECT_EQ(ec->Clients.PluginsConfig->Paths.BasePath(), base.string());
    // Setup itself leaves TMPDIR empty.
    EXPECT_TRUE(fs::is_empty(home.path() / "tmp"));
    // DownloadPath makes a temporary directory under TMPDIR.
    auto dl = ec->Clients.PluginsConfig->Paths.DownloadPath();
    ASSERT_TRUE(dl);
    madeTmp = ec->Clients.PluginsConfig->Paths.TempPath();
    EXPECT_TRUE(madeTmp.starts_with((home.path() / "tmp").string()));
  }
  // Destroying the context removes that temporary directory.
  EXPECT_TRUE(fs::is_empty(home.path() / "tmp"));
}

TEST_F(ExecutionContextTest, BearerClientsCancelAndCrashChannel) {
  auto ec = Run();
  auto bearer = ec->Clients.CreateBearerTokenClient("access-7c1d9e");
  ASSERT_TRUE(bearer) << bearer.error().Message();
  cp.OnData("GetUser", R"({"users":[]})");
  auto [resp, err] = gql::GetUser(ec->Context, **bearer);
  ASSERT_FALSE(err) << err.Message();
  // The factory's client sends the given token as a Bearer authorization.
  EXPECT_EQ(cp.Requests().back().Header("Authorization"), "Bearer access-7c1d9e");

  // The factory reads the CA setting at call time, so a missing file set after Setup makes it
  // fail.
  setenv("TRELVO_QOX_CERTIFICATE-AUTHORITY", "missing.pem", 1);
  auto failing = ec->Clients.CreateBearerTokenClient("access-7c1d9e");
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().Message().starts_with("error reading CA missing.pem")) << failing.error().Message();
  unsetenv("TRELVO_QOX_CERTIFICATE-AUTHORITY");

  EXPECT_TRUE(ec->Run.PanicChan->TrySend({.Message = "boom", .StackTrace = "stack"}));
  // The slot still holds the first crash, so the second is refused.
  EXPECT_FALSE(ec->Run.PanicChan->TrySend({.Message = "second"}));
  auto got = ec->Run.PanicChan->Receive(ec->Context);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Message, "boom");

  EXPECT_FALSE(ec->Context.Done());
  ec->Cancel();
  EXPECT_TRUE(ec->Context.Done());
  EXPECT_FALSE(ec->Run.PanicChan->Receive(ec->Context));  // an ended run: no crash to wait for

  // A relative path is joined with the working directory and cleaned; an absolute one comes back
  // unchanged.
  auto abs = ec->ToFullyQualifiedPath("a/../b");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, ec->GetCurrentWorkingDir().value() + "/b");
  EXPECT_EQ(ec->ToFullyQualifiedPath("/x/y").value(), "/x/y");
}

}  // namespace
}  // namespace qox::context::execution_context_test
