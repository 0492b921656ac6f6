/*
 * Exercises the crash reporter against a local fake HTTP server that records each posted body.
 * Covers event shape, redaction of registered secrets and header values, the development-build
 * path, DSN rejection, and dropping reports on an unreachable service. The client is process-wide,
 * so each test that sends calls Init with its own port and project. The recorded data is read
 * under a mutex because the handler runs on the server's thread.
 */
#include "pkg/sentry/sentry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <sstream>

#include "tests/support/fake_server.h"

namespace qox::sentry::sentry_test {
namespace {

TEST(SendAlertToSentry, TwoEventsWithPanicContext) {
  qox::testing::FakeServer fake;
  std::mutex mu;
  std::vector<nlohmann::json> events;
  std::string auth;
  // The route matches the store URL that Init derives from the DSN's project 42.
  fake.server().Post("/api/42/store/", [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard lk(mu);
    events.push_back(nlohmann::json::parse(r.body));
    auth = r.get_header_value("X-Sentry-Auth");
    w.set_content("{}", "application/json");
  });
  fake.Start();
  // An empty Err converts to false, so this asserts success.
  ASSERT_FALSE(static_cast<bool>(Init({.Dsn = "http://pubkey@127.0.0.1:" + std::to_string(fake.port()) + "/42",
                                       .Release = "v2.11.1",
                                       .Tags = {{"os", "linux"}, {"arch", "amd64"}, {"type", "Prod"}}})));
  CrashScope scope{.command = "qox supergraph build local --out", .projectName = "shop", .buildVersion = "v2.11.1"};
  std::map<std::string, std::string> extra{{"phase", "mapping"}};
  // SendAlertToSentry flushes before returning, so both posts are recorded by the time it comes
  // back.
  SendAlertToSentry(&scope, {.text = "index out of range", .isError = true}, "frame1\nframe2\n", &extra);

  std::lock_guard lk(mu);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(auth.find("sentry_key=pubkey"), std::string::npos);
  // The crash event is queued first, so it arrives first.
  const auto& crash = events[0];
  EXPECT_EQ(crash["level"], "fatal");
  EXPECT_EQ(crash["release"], "v2.11.1");
  EXPECT_EQ(crash["tags"]["os"], "linux");
  EXPECT_EQ(crash["exception"]["values"][0]["value"], "index out of range");
  // The two lines of the stack give two frames.
  EXPECT_EQ(crash["exception"]["values"][0]["stacktrace"]["frames"].size(), 2u);
  const auto& msg = events[1];
  EXPECT_EQ(msg["message"]["formatted"], "panic occurred: index out of range");
  const auto& panic = msg["contexts"]["panic"];
  EXPECT_EQ(panic["recoverer"], "index out of range");
  EXPECT_EQ(panic["stack-trace"], "frame1\nframe2\n");
  EXPECT_EQ(panic["command"], "qox supergraph build local --out");
  EXPECT_EQ(panic["project_name"], "shop");
  EXPECT_EQ(panic["phase"], "mapping");
}

TEST(SendAlertToSentry, SecretsNeverLeave) {
  qox::testing::FakeServer fake;
  std::mutex mu;
  std::string bodies;
  fake.server().Post("/api/9/store/", [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard lk(mu);
    bodies += r.body;
    w.set_content("{}", "application/json");
  });
  fake.Start();
  ASSERT_FALSE(static_cast<bool>(Init({.Dsn = "http://k@127.0.0.1:" + std::to_string(fake.port()) + "/9"})));
  redact::RegisterSecret("pat<x7q>");
  CrashScope scope{.command = "qox run", .projectName = "p pat<x7q>", .buildVersion = "v2.11.1"};
  std::map<std::string, std::string> extra{{"request", R"({"token":"pat\u003cx7q\u003e"})"}};
  SendAlertToSentry(&scope, {.text = "denied for pat<x7q>", .isError = true}, "frame pat<x7q>\n", &extra);
  // A header line keeps its place at the start of the text: the value is
  // redacted before "panic occurred: " is put before it.
  SendAlertToSentry(&scope, {.text = "x-api-key: k3y-sentry9", .isError = true}, "frame\n");
  std::lock_guard lk(mu);
  for (const char* secret : {"x7q", "k3y-sentry9"}) EXPECT_EQ(bodies.find(secret), std::string::npos) << bodies;
  // The header value is replaced, and the prefix still comes first on the line.
  EXPECT_NE(bodies.find("\"formatted\":\"panic occurred: x-api-key: [REDACTED]\""), std::string::npos) << bodies;
}

TEST(SendAlertToSentry, DevelopmentBuildPrintsInstead) {
  auto sink = std::make_shared<log::StringSink>();
  std::ostringstream err;
  // Init is not called here, because the "dev" path never touches the client. The logged text has
  // two spaces after "panic:".
  CrashScope scope{.logger = log::Logger::Json(sink), .err = &err, .buildVersion = "dev"};
  SendAlertToSentry(&scope, {.text = "boom"}, "the stack");
  EXPECT_NE(sink->str().find("\"message\":\"panic:  boom\""), std::string::npos) << sink->str();
  EXPECT_EQ(err.str(), "Stack trace:\nthe stack\n");
  SendAlertToSentry(&scope, {.text = "x-api-key: k3y-dev7"}, "the stack");
  EXPECT_NE(sink->str().find("\"message\":\"panic:  x-api-key: [REDACTED]\""), std::string::npos) << sink->str();
}

TEST(Init, RejectsMalformedDSN) {
  // A non-empty Err converts to true, so this asserts failure.
  EXPECT_TRUE(static_cast<bool>(Init({.Dsn = "not a dsn"})));
}

TEST(Flush, UnreachableServiceDropsReports) {
  // Nothing is expected to listen on port 1 of the loopback address, so every send fails.
  ASSERT_FALSE(static_cast<bool>(Init({.Dsn = "http://k@127.0.0.1:1/7"})));
  CaptureCrash({.text = "x"}, "");
  EXPECT_FALSE(Flush(std::chrono::milliseconds(500)));
  // The first failure cleared the queue, so this flush has nothing to send.
  EXPECT_TRUE(Flush(std::chrono::milliseconds(500)));  // nothing left
}

}  // namespace
}  // namespace qox::sentry::sentry_test
