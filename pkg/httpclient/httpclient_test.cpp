#include "pkg/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/fake_server.h"

namespace qox::httpclient {
namespace {

using qox::testing::FakeServer;

TEST(Client, SendsMethodHeadersAndBody) {
  FakeServer fake;
  std::string gotBody, gotAuth, gotType;
  fake.server().Post("/v1/graphql", [&](const httplib::Request& r, httplib::Response& w) {
    gotBody = r.body;
    gotAuth = r.get_header_value("Authorization");
    gotType = r.get_header_value("Content-Type");
    w.status = 201;
    w.set_header("X-Reply", "yes");
    w.set_content("{\"data\":{}}", "application/json");
  });
  fake.Start();
  Client c;
  Request req{.method = "POST", .url = fake.url("/v1/graphql"), .body = "{\"query\":\"q\"}"};
  SetHeader(req.headers, "Authorization", "pat old");
  SetHeader(req.headers, "authorization", "pat t0k");
  SetHeader(req.headers, "Content-Type", "application/json");
  auto resp = c.Do(req, runctx::Background());
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->statusText, "201 Created");
  EXPECT_EQ(resp->body, "{\"data\":{}}");
  EXPECT_EQ(HeaderValue(resp->headers, "x-reply"), "yes");
  EXPECT_EQ(gotBody, "{\"query\":\"q\"}");
  EXPECT_EQ(gotAuth, "pat t0k");
  EXPECT_EQ(gotType, "application/json");
}

TEST(Client, StreamsBodyToSinkAndStopsOnSinkError) {
  FakeServer fake;
  fake.server().Get("/big", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(std::string(300000, 'a'), "application/octet-stream");
  });
  fake.Start();
  Client c;
  size_t got = 0;
  auto ok = c.Do({.url = fake.url("/big")}, runctx::Background(), [&](std::string_view p) {
    got += p.size();
    return Err{};
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, 300000u);
  EXPECT_TRUE(ok->body.empty());
  Err full = NewError("disk full");
  auto bad = c.Do({.url = fake.url("/big")}, runctx::Background(), [&](std::string_view) { return full; });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), full));
}

TEST(Client, SendsABodyMadeAsItIsSentAndStopsOnItsError) {
  FakeServer fake;
  std::string gotBody, gotEncoding;
  fake.server().Post("/up", [&](const httplib::Request& r, httplib::Response& w) {
    gotBody = r.body;
    gotEncoding = r.get_header_value("Transfer-Encoding");
    w.set_content("ok", "text/plain");
  });
  fake.Start();
  Client c;
  // 300000 bytes handed out in pieces of at most 1000.
  size_t sent = 0;
  Request req{.method = "POST", .url = fake.url("/up"), .bodySource = [&](char* buf, size_t n) -> Result<size_t> {
                size_t k = std::min({n, size_t{1000}, size_t{300000} - sent});
                for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>('a' + (sent + i) % 26);
                sent += k;
                return k;
              }};
  SetHeader(req.headers, "Content-Type", "application/octet-stream");
  auto resp = c.Do(req, runctx::Background());
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "ok");
  ASSERT_EQ(gotBody.size(), 300000u);
  EXPECT_EQ(gotBody.substr(0, 3), "abc");
  EXPECT_EQ(gotBody[299999], static_cast<char>('a' + 299999 % 26));
  EXPECT_EQ(gotEncoding, "chunked");

  Err broken = NewError("cannot encode");
  Request bad{.method = "POST", .url = fake.url("/up"),
              .bodySource = [&](char*, size_t) -> Result<size_t> { return Fail(broken); }};
  auto failed = c.Do(bad, runctx::Background());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), broken)) << failed.error().Message();
}

TEST(Client, CancellationAndTimeoutEndTheTransfer) {
  FakeServer fake;
  fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& w) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    w.set_content("late", "text/plain");
  });
  fake.Start();
  Client c;
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto r = c.Do({.url = fake.url("/slow")}, ctx);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), runctx::Canceled)) << r.error().Message();

  Client quick(Options{.timeout = std::chrono::milliseconds(200)});
  auto r2 = quick.Do({.url = fake.url("/slow")}, runctx::Background());
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().Message().find("Timeout"), std::string::npos) << r2.error().Message();
}

TEST(Client, ProxyFromEnvironmentEitherCase) {
  // The "proxy" is our fake server: a plain-HTTP request through a proxy is
  // sent to the proxy with the absolute URL as the target.
  FakeServer proxy;
  std::string seenTarget;
  proxy.server().Get(R"(.*)", [&](const httplib::Request& r, httplib::Response& w) {
    seenTarget = r.target;
    w.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    seenTarget.clear();
    std::string proxyURL = proxy.url();
    Client c(Options{.getenv = [&](const char* k) -> const char* {
      return std::string(k) == var ? proxyURL.c_str() : nullptr;
    }});
    auto r = c.Do({.url = "http://example.invalid/path"}, runctx::Background());
    ASSERT_TRUE(r) << var << ": " << r.error().Message();
    EXPECT_EQ(r->body, "via proxy");
    EXPECT_EQ(seenTarget, "http://example.invalid/path");
  }
  // NO_PROXY sends the request directly (and so it fails to resolve).
  std::string proxyURL = proxy.url();
  Client direct(Options{.getenv = [&](const char* k) -> const char* {
    std::string key = k;
    if (key == "HTTP_PROXY") return proxyURL.c_str();
    if (key == "NO_PROXY") return "example.invalid";
    return nullptr;
  }});
  EXPECT_FALSE(direct.Do({.url = "http://example.invalid/path"}, runctx::Background()));
}

TEST(Certificates, ValidatePEM) {
  EXPECT_TRUE(static_cast<bool>(ValidatePEMCertificates("not a certificate")));
}

}  // namespace
}  // namespace qox::httpclient
