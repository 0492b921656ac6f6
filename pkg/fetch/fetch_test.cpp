/*
 * Tests how the download limits are read from the environment, that a download file leaves no name
 * behind and stops at its limit, and that Get stops an endless body and gives up on a server that
 * never answers.
 */
#include "pkg/fetch/fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::fetch::fetch_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Fetch, LimitsFromTheSettings) {
  struct Case {
    std::string size, stall;
    uint64_t wantSize = 0;
    int64_t wantStall = 0;
    std::string error;
  } cases[] = {
      {"", "", 536870912, 60, ""},
      {"4096", "5", 4096, 5, ""},
      {"0", "", 0, 0, "TRELVO_QOX_MAX_DOWNLOAD_SIZE: \"0\" is not a positive number of bytes"},
      {"1e9", "", 0, 0, "TRELVO_QOX_MAX_DOWNLOAD_SIZE: \"1e9\" is not a positive number of bytes"},
      {"", "-1", 0, 0, "TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT: \"-1\" is not a positive number of seconds"},
  };
  for (const auto& c : cases) {
    setenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE", c.size.c_str(), 1);
    setenv("TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT", c.stall.c_str(), 1);
    auto got = DownloadLimits();
    // Unset before any assertion, so a failing case cannot leave the variables set for later
    // tests.
    unsetenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE");
    unsetenv("TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT");
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.size << c.stall;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size, c.wantSize);
    EXPECT_EQ(got->stall.count(), c.wantStall);
  }
}

TEST(Fetch, FileHasNoNameAndTakesNoMoreThanItsLimit) {
  testing::TempDir dir;
  auto f = File::Create(dir.path().string(), 10);
  ASSERT_TRUE(f) << f.error().Message();
  // Seven bytes fit; the next four would make eleven, over the limit of ten, and none of them is
  // written.
  EXPECT_FALSE(f->Append("0123456"));
  Err over = f->Append("789a");
  ASSERT_TRUE(over);
  EXPECT_EQ(over.Message(),
            "the download is larger than the size limit of 10 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)");
  // The three bytes fill the file to exactly its limit, which is allowed.
  EXPECT_FALSE(f->Append("789"));
  EXPECT_EQ(f->size(), 10u);
  char buf[16] = {};
  EXPECT_EQ(::pread(f->fd(), buf, sizeof buf, 0), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // An empty directory shows the file never had a name there.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A missing directory makes the open fail with an error rather than falling back.
  EXPECT_FALSE(File::Create((dir.path() / "missing").string(), 10));
}

// An endless body stops at the limit whatever its status; a server that
// accepts and never answers fails on the stall limit.
TEST(Fetch, HTTPLimits) {
  testing::FakeServer server;
  auto endless = [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      // Each call writes another 16384 bytes without end, so the 100000-byte limit is passed after
      // seven blocks.
      static const std::string block(16384, 'z');
      return sink.write(block.data(), block.size());
    });
  };
  server.server().Get("/endless", endless);
  // Error answers keep their body in the response instead of the sink, but the same size limit
  // still applies.
  server.server().Get("/endless-error", [&](const httplib::Request& req, httplib::Response& res) {
    endless(req, res);
    res.status = 500;
  });
  server.server().Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "text/plain"); });
  server.Start();

  // Accepted by the system, never answered.
  qox::testing::SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  const std::string silentURL = silent.url("http", "/plugin.tgz");

  const Limits limits{.size = 100000, .stall = 1s};
  const std::string tooLarge =
      "the download is larger than the size limit of 100000 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)";
  struct Case {
    std::string url, error, body;
  } cases[] = {
      {server.url("/endless"), tooLarge, ""},
      {server.url("/endless-error"), tooLarge, ""},
      {silentURL, "GET \"" + silentURL + "\": no data received for 1s (set TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT to change it)", ""},
      {server.url("/small"), "", "abc"},
  };
  for (const auto& c : cases) {
    std::string got;
    auto resp = Get(PlainClient(), c.url, runctx::Background(), limits, [&](std::string_view b) -> Err {
      got += b;
      return nullptr;
    });
    EXPECT_EQ(resp ? "" : resp.error().Message(), c.error) << c.url;
    // The sink never receives more than the limit, whatever the outcome.
    EXPECT_LE(got.size(), limits.size) << c.url;
    // A failed request's partial body is not compared, only that of a successful one.
    EXPECT_EQ(resp ? got : "", c.body) << c.url;
  }
}

}  // namespace
}  // namespace qox::fetch::fetch_test
