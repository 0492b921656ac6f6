/*
 * Checks PollHealthy against a port with no listener and a fake server answering 503 and then 200.
 * Also checks FormatDuration's output, and that TearDownDockerContainer refuses an empty container
 * id before running docker.
 */
#include "pkg/connector/local_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "pkg/httpclient/httpc.h"
#include "tests/support/fake_server.h"

namespace qox::connector::local_run_test {
namespace {

using namespace std::chrono_literals;

class Health : public ::testing::Test {
 protected:
  // Set before each test and removed after it, so the host setting does not reach other tests.
  void SetUp() override { ::setenv("TRELVO_QOX_LOCAL_DEV_HOST", "127.0.0.1", 1); }
  void TearDown() override { ::unsetenv("TRELVO_QOX_LOCAL_DEV_HOST"); }
  std::shared_ptr<httpclient::HttpClient> client = *httpclient::NewHttpClientWithTLSConfig("", false, 5);
};

TEST_F(Health, RefusedStatusAndHealthy) {
  // Nothing listens on a port that was free a moment ago.
  auto port = GetRandomOpenPort();
  ASSERT_TRUE(port);
  // With a 50ms limit and a 10ms tick every request is refused, so the error carries both the
  // formatted limit and the connection failure.
  Err refused = PollHealthy(runctx::Background(), *port, *client, log::Logger(), 50ms);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused.Message().starts_with("Timed out after 50ms: ")) << refused.Message();

  testing::FakeServer server;
  int status = 503, calls = 0;
  server.server().Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.status = status;
  });
  server.Start();
  const std::string p = std::to_string(server.port());
  Err unhealthy = PollHealthy(runctx::Background(), p, *client, log::Logger(), 600ms);  // room for a loaded machine
  ASSERT_TRUE(unhealthy);
  EXPECT_EQ(unhealthy.Message(), "Connector service replied with status code: 503");
  // More than one call shows that polling went on after a 503 until the limit.
  EXPECT_GT(calls, 1);

  // The handler captures status by reference, so the next request is answered with 200.
  status = 200;
  auto sink = std::make_shared<log::StringSink>();
  EXPECT_FALSE(PollHealthy(runctx::Background(), p, *client, log::Logger::Json(sink), 5s));
  EXPECT_NE(sink->str().find("Connector service is healthy. Proceeding..."), std::string::npos);
}

TEST(LocalRun, DurationsAndEmptyContainerId) {
  EXPECT_EQ(FormatDuration(300s), "5m0s");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(3723s), "1h2m3s");

  // No docker runs for an empty id (PATH holds none here).
  std::ostringstream out;
  // An error with nothing written to out shows that docker never ran.
  Err err = TearDownDockerContainer(out, "a/b:v1", "", nullptr, log::Logger());
  ASSERT_TRUE(err);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qox::connector::local_run_test
