/*
 * Tests for the HTTP client, run against local fake servers whose handlers record what each
 * request carried into variables captured by reference, so the test body can check them after Do
 * returns. Each test registers its handlers before Start, builds a Client from Options, and calls
 * Do with a background or cancellable context. Checks cover the Response fields, and failures
 * through Is for a specific cause or As<BodyError> for the partial response. Proxy settings come
 * from an injected getenv, while the size-limit test sets and unsets the real process variable
 * TRELVO_QOX_MAX_RESPONSE_SIZE around its requests.
 */
#include "pkg/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "pkg/printf/printf.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"
#include "tests/support/tls.h"

namespace qox::httpclient::httpclient_test {
namespace {

using qox::testing::FakeServer;

TEST(Client, SendsMethodHeadersAndBody) {
  FakeServer fake;
  std::string gotBody, gotAuth, gotType;
  // The handler copies the request's body and headers out so the assertions below can see exactly
  // what went over the wire.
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
  // SetHeader replaces by name without regard to case, so only "pat t0k" must reach the server;
  // the server seeing "pat old", or both values, fails the gotAuth check.
  SetHeader(req.headers, "authorization", "pat t0k");
  SetHeader(req.headers, "Content-Type", "application/json");
  auto resp = c.Do(req, runctx::Background());
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  // statusText carries the code together with the reason phrase, not the phrase alone.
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
  // A 200 response is a success, so its 300000 bytes go to the sink and Response::body stays
  // empty.
  auto ok = c.Do({.url = fake.url("/big")}, runctx::Background(), [&](std::string_view p) {
    got += p.size();
    return Err{};
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, 300000u);
  EXPECT_TRUE(ok->body.empty());
  Err full = NewError("disk full");
  // The sink fails on its first piece; Is proves the request's error keeps the sink's error as its
  // cause.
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
                // Each call hands out min(n, 1000, what is left); after 300 calls of 1000 bytes,
                // sent reaches 300000 and the next call returns 0, which ends the body.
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
  // The last byte is 'a' + 299999 % 26 = 'a' + 11, since 26 × 11538 = 299988.
  EXPECT_EQ(gotBody[299999], static_cast<char>('a' + 299999 % 26));
  // A body source has no length known beforehand, so the body goes out chunked.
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
  // The cancel comes after 100 ms, well before the handler's 1500 ms sleep ends, so the transfer
  // is still waiting for the header.
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto r = c.Do({.url = fake.url("/slow")}, ctx);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), runctx::Canceled)) << r.error().Message();

  // A 200 ms limit on the whole exchange also ends before the 1500 ms reply; the test only looks
  // for "Timeout" in the message.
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
  // Both letter cases of the variable name are tried, each with its own client, because the
  // variable is read through that client's getenv.
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    seenTarget.clear();
    std::string proxyURL = proxy.url();
    Client c(Options{.getenv = [&](const char* k) -> const char* {
      return std::string(k) == var ? proxyURL.c_str() : nullptr;
    }});
    // A plain-HTTP request through a proxy carries the absolute URL as its target; that target is
    // how the test tells the proxy was used.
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
    // NO_PROXY names the request's host, so the client goes direct, and the reserved .invalid name
    // cannot resolve, which makes Do fail.
    if (key == "NO_PROXY") return "example.invalid";
    return nullptr;
  }});
  EXPECT_FALSE(direct.Do({.url = "http://example.invalid/path"}, runctx::Background()));
}

// What a fake server saw of one request.
struct Seen {
  // Fields in order: which server answered, then the method, the body, X-Api-Key, Authorization
  // and Accept it received.
  std::string server, method, body, apiKey, auth, accept;
};

TEST(Client, RedirectsCarryTheRequestsHeadersOnlyToItsOwnOrigin) {
  FakeServer home, other;
  std::mutex mu;
  std::vector<Seen> seen;
  auto echo = [&](const char* name) {
    // Only the echo endpoints record a request; the redirect handlers do not, so each case leaves
    // exactly one Seen entry, the final hop.
    return [&, name](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lk(mu);
      seen.push_back({name, r.method, r.body, r.get_header_value("X-Api-Key"), r.get_header_value("Authorization"),
                      r.get_header_value("Accept")});
      w.set_content("echoed", "text/plain");
    };
  };
  for (FakeServer* f : {&home, &other}) {
    const char* name = f == &home ? "home" : "other";
    f->server().Get("/echo", echo(name));
    f->server().Post("/echo", echo(name));
  }
  auto redirect = [&](int status, bool elsewhere) {
    return [&, status, elsewhere](const httplib::Request&, httplib::Response& w) {
      w.status = status;
      // "/echo" is relative and stays on home; other.url gives the other server's port, which is a
      // different origin.
      w.set_header("Location", elsewhere ? other.url("/echo") : "/echo");
    };
  };
  for (auto [path, status, elsewhere] : {std::tuple{"/same", 302, false}, {"/away", 302, true}, {"/away307", 307, true},
                                         {"/away303", 303, true}}) {
    home.server().Get(path, redirect(status, elsewhere));
    home.server().Post(path, redirect(status, elsewhere));
  }
  home.Start();
  other.Start();

  struct Case {
    std::string method, path;
    Seen want;  // at the end of the redirects
  };
  // /same keeps every header; every hop to other drops X-Api-Key and Authorization but keeps
  // Accept; a POST answered with 302 or 303 goes on as a body-less GET, while 307 keeps the POST
  // and its "{}" body.
  const Case cases[] = {
      {"GET", "/same", {"home", "GET", "", "k-secret", "Bearer b-secret", "text/plain"}},
      {"GET", "/away", {"other", "GET", "", "", "", "text/plain"}},
      {"POST", "/away", {"other", "GET", "", "", "", "text/plain"}},
      {"POST", "/away303", {"other", "GET", "", "", "", "text/plain"}},
      {"POST", "/away307", {"other", "POST", "{}", "", "", "text/plain"}},
  };
  Client c;
  for (const auto& tc : cases) {
    seen.clear();
    Request req{.method = tc.method, .url = home.url(tc.path), .body = tc.method == "POST" ? "{}" : ""};
    SetHeader(req.headers, "X-Api-Key", "k-secret");
    SetHeader(req.headers, "Authorization", "Bearer b-secret");
    SetHeader(req.headers, "Accept", "text/plain");
    auto resp = c.Do(req, runctx::Background());
    ASSERT_TRUE(resp) << tc.method << " " << tc.path << ": " << resp.error().Message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "echoed");
    // Exactly one record means one redirect was followed and the request ended on an echo handler.
    ASSERT_EQ(seen.size(), 1u) << tc.path;
    const Seen& got = seen[0];
    EXPECT_EQ(std::tie(got.server, got.method, got.body, got.apiKey, got.auth, got.accept),
              std::tie(tc.want.server, tc.want.method, tc.want.body, tc.want.apiKey, tc.want.auth, tc.want.accept))
        << tc.method << " " << tc.path;
  }
}

TEST(Client, ResponseBodiesHaveASizeLimitAfterDecompression) {
  FakeServer fake;
  const std::string million(1000000, 'a');
  fake.server().Get("/bomb", [&](const httplib::Request&, httplib::Response& w) {
    // The server compresses the million bytes for a client that accepts it, so the limit is only
    // tested properly if it counts decompressed bytes.
    w.set_content(million, "text/plain");  // sent compressed to a client that accepts it
  });
  fake.server().Get("/endless", [](const httplib::Request&, httplib::Response& w) {
    w.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      // Each call writes one more 64 KiB block and never ends the stream, so only the size limit
      // can stop this response.
      static const std::string block(65536, 'b');
      return sink.write(block.data(), block.size());
    });
  });
  fake.Start();

  auto limited = [](uint64_t n) { return Options{.maxResponseBytes = n}; };
  // A limit equal to the body size succeeds; the case below with 999999 must fail, so the limit
  // allows exactly that many bytes.
  Client exact(limited(1000000));
  auto ok = exact.Do({.url = fake.url("/bomb")}, runctx::Background());
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->body, million);
  EXPECT_NE(HeaderValue(ok->headers, "Content-Encoding"), "");  // gzip or brotli

  auto tooLarge = [](uint64_t n) {
    return Sprintf("response body larger than the response size limit of %d bytes (set "
                   "TRELVO_QOX_MAX_RESPONSE_SIZE to change it)",
                   n);
  };
  struct Case {
    std::string name, path;
    uint64_t limit;
    bool sink;
  };
  // Each case must fail with the same message, the client's partial response and status 200,
  // whether the body was kept or sunk, and whether it was compressed or endless.
  const Case cases[] = {
      {"one byte short", "/bomb", 999999, false},
      {"to a sink", "/bomb", 4096, true},
      {"endless", "/endless", 100000, false},
      {"endless to a sink", "/endless", 100000, true},
  };
  for (const auto& tc : cases) {
    Client c(limited(tc.limit));
    uint64_t sunk = 0;
    auto r = tc.sink ? c.Do({.url = fake.url(tc.path)}, runctx::Background(),
                            [&](std::string_view p) {
                              sunk += p.size();
                              return Err{};
                            })
                     : c.Do({.url = fake.url(tc.path)}, runctx::Background());
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().Message(), Sprintf("GET %q: %s", fake.url(tc.path), tooLarge(tc.limit))) << tc.name;
    const auto* be = As<BodyError>(r.error());
    ASSERT_NE(be, nullptr) << tc.name;
    EXPECT_TRUE(be->TooLarge());
    EXPECT_EQ(be->Partial().status, 200);
    EXPECT_FALSE(be->Partial().body.empty()) << tc.name;
    // The sink must never receive more than the limit, even though the failing piece arrived over
    // it.
    EXPECT_LE(sunk, tc.limit) << tc.name;
  }

  // Without a limit of its own the client takes the setting.
  Client byDefault;
  ::setenv("TRELVO_QOX_MAX_RESPONSE_SIZE", "4096", 1);
  auto r = byDefault.Do({.url = fake.url("/bomb")}, runctx::Background());
  ::setenv("TRELVO_QOX_MAX_RESPONSE_SIZE", "lots", 1);
  auto bad = byDefault.Do({.url = fake.url("/bomb")}, runctx::Background());
  ::unsetenv("TRELVO_QOX_MAX_RESPONSE_SIZE");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find(tooLarge(4096)), std::string::npos) << r.error().Message();
  ASSERT_FALSE(bad);
  // A bad setting fails before any transfer, so the message lacks the "GET url:" prefix of
  // transfer errors.
  EXPECT_EQ(bad.error().Message(), "TRELVO_QOX_MAX_RESPONSE_SIZE: \"lots\" is not a positive number of bytes");
  // With the variable unset, the built-in 1 GiB applies: 1024^3 = 1073741824.
  EXPECT_EQ(MaxResponseSize().value_or(0), 1073741824u);
}

TEST(Client, ABodyThatBreaksOffFailsWithItsHeaderAndWhatArrived) {
  FakeServer fake;
  fake.server().Get("/broken", [](const httplib::Request&, httplib::Response& w) {
    w.status = 500;
    // The handler announces 100 bytes, writes 5 and gives up, leaving 100 − 5 = 95 owed when the
    // connection closes.
    w.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("short", 5);
      return false;  // the connection closes with 95 bytes owed
    });
  });
  fake.Start();
  Client c;
  auto r = c.Do({.url = fake.url("/broken")}, runctx::Background());
  ASSERT_FALSE(r);
  const auto* be = As<BodyError>(r.error());
  ASSERT_NE(be, nullptr) << r.error().Message();
  EXPECT_FALSE(be->TooLarge());
  // A 500 is still a response with a header, so the broken body yields a BodyError carrying
  // status, text and the bytes that did arrive.
  EXPECT_EQ(be->Partial().status, 500);
  EXPECT_EQ(be->Partial().statusText, "500 Internal Server Error");
  EXPECT_EQ(be->Partial().body, "short");
  EXPECT_NE(be->ReadError().Message().find("95 bytes remaining"), std::string::npos) << be->ReadError().Message();
  // The outer message is the method, the quoted URL and the read error.
  EXPECT_EQ(r.error().Message(), Sprintf("GET %q: %v", fake.url("/broken"), be->ReadError()));
}

TEST(Client, TLSHandshakeHasALimitOfItsOwn) {
  // A listening socket that is never served: the kernel completes the TCP
  // connection, and the TLS handshake gets no answer.
  qox::testing::SilentServer server;
  // The port is checked first because the silent URL is only usable when the listener bound.
  ASSERT_NE(server.port(), 0);
  std::string silent = server.url("https", "/");

  qox::testing::TempDir dir;
  auto cert = qox::testing::MakeSelfSignedCert(dir.path());
  qox::testing::FakeControlPlane slow(cert.certFile.string(), cert.keyFile.string());
  slow.On("Slow", {.status = 200, .body = "{}", .delay = std::chrono::milliseconds(1500)});
  slow.Start();

  // Connect has no limit and the whole exchange 60 s, so the 300 ms handshake limit is the only
  // one that can end the first request.
  Options opts{.tls = {.insecureSkipVerify = true},
               .connectTimeout = Options::kNoLimit,
               .timeout = std::chrono::seconds(60),
               .tlsHandshakeTimeout = std::chrono::milliseconds(300)};
  Client c(opts);
  // The TCP connection stands but no TLS answer ever comes, so the handshake limit must fire.
  auto r = c.Do({.url = silent}, runctx::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), Sprintf("GET %q: TLS handshake timeout", silent));

  // A server that takes its time to answer after the handshake is waited for.
  auto ok = c.Do({.method = "POST", .url = slow.URL() + "/v1/graphql", .body = R"({"operationName":"Slow"})"},
                 runctx::Background());
  EXPECT_TRUE(ok) << ok.error().Message();
}

TEST(Client, KeepsUpToAHundredIdleConnections) {
  // More servers than libcurl keeps connections to by default (5).
  constexpr int kServers = 8;
  std::vector<std::unique_ptr<FakeServer>> servers;
  std::mutex mu;
  std::map<int, std::vector<int>> clientPorts;  // server index -> the client port of each request
  for (int i = 0; i < kServers; ++i) {
    auto& f = servers.emplace_back(std::make_unique<FakeServer>());
    // Servers keep connections open for 2 s and up to 10 requests, so a second round sent promptly
    // can reuse each one.
    f->server().set_keep_alive_max_count(10);
    f->server().set_keep_alive_timeout(2);
    f->server().Get("/", [&, i](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lk(mu);
      clientPorts[i].push_back(r.remote_port);
      w.set_content("ok", "text/plain");
    });
    f->Start();
  }
  {
    // The client lives only in this block; destroying it closes its pooled connections before the
    // servers are stopped.
    Client c;
    for (int round = 0; round < 2; ++round) {
      for (const auto& f : servers) ASSERT_TRUE(c.Do({.url = f->url("/")}, runctx::Background()));
    }
  }  // the client closes its connections, so the servers stop at once
  for (int i = 0; i < kServers; ++i) {
    ASSERT_EQ(clientPorts[i].size(), 2u);
    // The same client port in both rounds means the first connection to each of the 8 servers was
    // still kept open.
    EXPECT_EQ(clientPorts[i][0], clientPorts[i][1]) << "server " << i << " got a new connection";
  }
}

TEST(Certificates, ValidatePEM) {
  EXPECT_TRUE(static_cast<bool>(ValidatePEMCertificates("not a certificate")));
}

}  // namespace
}  // namespace qox::httpclient::httpclient_test
