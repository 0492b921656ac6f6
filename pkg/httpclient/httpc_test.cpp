/*
 * Exercises the clients declared in httpc.h against local servers: which fixed headers each kind
 * of client adds, and to which origin the credential goes; how a certificate-authority file and
 * skip-verify change TLS; the whole-request and connect limits; proxy choice from environment
 * variables; and the trace log of whole exchanges with secrets redacted. Several tests change
 * process-wide state (the global log level, environment variables, the working directory). The
 * environment variables and the working directory are put back before the test ends, but the log
 * level is left at trace.
 */
#include "pkg/httpclient/httpc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "internal/settings.h"
#include "pkg/error/error.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"
#include "tests/support/tls.h"

namespace qox::httpclient::httpc_test {
namespace {

using httpclient::Request;
using qox::testing::CannedResponse;
using qox::testing::FakeControlPlane;
using qox::testing::FakeProxy;
using qox::testing::TempDir;

// Builds a POST with an in-memory body, "{}" unless a test passes its own, such as an
// operationName the server answers in a set way.
Request Post(const std::string& url, std::string body = "{}") {
  return Request{.method = "POST", .url = url, .body = std::move(body)};
}

// Unwraps a client result, recording a non-fatal failure with the error's message when creation
// failed and then giving back null.
std::shared_ptr<HttpClient> Must(Result<std::shared_ptr<HttpClient>> c) {
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : nullptr;
}

// Four clients against one server: a token client, a bearer client and one of each with an empty
// token. Each request sets its own lower-case authorization and x-client-name, to show whether the
// client's headers replace them.
TEST(HttpClients, FixedHeadersPerKindOfClient) {
  FakeControlPlane cp;
  cp.Start();
  log::Logger quiet;
  auto pat = Must(PrepareZyvHttpClient("pat-secret-1", "", false, 100, quiet));
  auto bearer = Must(BearerTokenClient("bearer-secret-2", "", false, 100, quiet));
  auto none = Must(BearerTokenClient("", "", false, 100, quiet));
  auto emptyPat = Must(PrepareZyvHttpClient("", "", false, 100, quiet));

  // Sends one request through the given client and returns what the server recorded last. With
  // nothing recorded it reports a failure and returns an empty record, so the checks after it fail
  // instead of reading past an empty list.
  auto send = [&](const std::shared_ptr<HttpClient>& c) {
    Request r = Post(cp.URL() + "/v1/graphql");
    httpclient::SetHeader(r.headers, "authorization", "mine");
    httpclient::SetHeader(r.headers, "x-client-name", "mine");
    auto resp = c->Do(r, runctx::Background());
    EXPECT_TRUE(resp) << resp.error().Message();
    auto requests = cp.Requests();
    if (requests.empty()) {
      ADD_FAILURE() << "no request reached the fake control plane";
      return qox::testing::RecordedRequest{};
    }
    return requests.back();
  };
  auto got = send(pat);
  EXPECT_EQ(got.Header("Authorization"), "pat pat-secret-1");
  EXPECT_EQ(got.Header("X-Client-Name"), "qox-cli");
  EXPECT_EQ(got.Header("X-Client-Version"), settings::kBuildVersion);
  // The client's value replaces the request's "authorization" rather than adding a second header,
  // whatever the case of the name: exactly one of the two spellings arrives.
  EXPECT_EQ(got.headers.count("Authorization") + got.headers.count("authorization"), 1u);

  got = send(bearer);
  EXPECT_EQ(got.Header("Authorization"), "Bearer bearer-secret-2");
  EXPECT_EQ(got.Header("X-Client-Name"), "qox-cli");

  got = send(none);  // the request keeps its own headers; none are added
  EXPECT_EQ(got.Header("Authorization"), "mine");
  EXPECT_EQ(got.Header("X-Client-Name"), "mine");
  EXPECT_FALSE(got.HasHeader("X-Client-Version"));

  // An empty token still yields a "pat" Authorization header, unlike the bearer client with an
  // empty token.
  got = send(emptyPat);
  EXPECT_TRUE(got.Header("Authorization").starts_with("pat")) << got.Header("Authorization");
  EXPECT_EQ(got.Header("X-Client-Name"), "qox-cli");
}

TEST(HttpClients, CredentialOnlyForTheControlPlaneOrigin) {
  FakeControlPlane cp, other;
  cp.Start();
  other.Start();
  // The credential origin is the first server's address with a trailing slash. The path does not
  // count, only scheme, host and port.
  auto c = Must(PrepareZyvHttpClient("pat-secret-3", "", false, 100, log::Logger(), cp.URL() + "/"));
  ASSERT_TRUE(c->Do(Post(cp.URL() + "/v1/graphql"), runctx::Background()));
  // The second server listens on another port and so is another origin. It gets the fixed client
  // headers but no Authorization.
  ASSERT_TRUE(c->Do(Post(other.URL() + "/v1/graphql"), runctx::Background()));
  EXPECT_EQ(cp.Requests().back().Header("Authorization"), "pat pat-secret-3");
  EXPECT_FALSE(other.Requests().back().HasHeader("Authorization"));
  EXPECT_EQ(other.Requests().back().Header("X-Client-Name"), "qox-cli");

  // URLOrigin lower-cases scheme and host, drops path, query and user info, fills in 443 or 80,
  // keeps the brackets of an IPv6 host, and gives none for text that is not an address.
  EXPECT_EQ(URLOrigin("HTTPS://Api.Example.com/v1/graphql?x=1"), "https://api.example.com:443");
  EXPECT_EQ(URLOrigin("http://user@127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(URLOrigin("http://[::1]/x"), "http://[::1]:80");
  EXPECT_EQ(URLOrigin("not a url"), std::nullopt);
}

TEST(HttpClients, CertificateAuthorityFile) {
  TempDir dir;
  auto cert = qox::testing::MakeSelfSignedCert(dir.path());
  // This file can be read but holds no PEM block, so it fails at the append step, not at the read
  // step.
  qox::testing::WriteAll(dir.path() / "empty.pem", "no certificates here\n");

  // Errors name the path as it was given, under the TLS step's Op.
  struct Case {
    std::string path;
    std::string want;
  };
  const Case bad[] = {
      {"missing/ca.pem", "error reading CA missing/ca.pem: open "},
      {(dir.path() / "empty.pem").string(), "unable to append given CA cert"},
  };
  // Each bad file makes client creation itself fail, before any request, and the error carries
  // exactly one Op, that of the TLS step.
  for (const auto& c : bad) {
    auto r = PrepareZyvHttpClient("pat-secret-6", c.path, false, 100, log::Logger());
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
    EXPECT_EQ(interror::Ops(r.error()), std::vector<std::string>{"httpc.GenerateTLSConfig"});
  }
  // After the "open " prefix checked above, the read error carries the system's text for a missing
  // file.
  auto missing = GenerateTLSConfig("missing/ca.pem", false);
  EXPECT_NE(missing.error().Message().find("such file or directory"), std::string::npos) << missing.error().Message();

  FakeControlPlane tls(cert.certFile.string(), cert.keyFile.string());
  tls.Start();
  auto url = tls.URL() + "/v1/graphql";
  // Without the CA file the self-signed certificate is not trusted, so the request fails.
  auto plain = Must(NewHttpClientWithTLSConfig("", false, 10));
  EXPECT_FALSE(plain->Do(Post(url), runctx::Background()));

  // A relative path is taken against the working directory.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The client is built while the temporary directory is current, and the directory is restored
  // before sending. The request still succeeds, so the relative file was read when the client was
  // made, not per request.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto withCA = Must(BearerTokenClient("", "fake.crt", false, 10, log::Logger()));
  ASSERT_EQ(chdir(cwd), 0);
  auto ok = withCA->Do(Post(url), runctx::Background());
  EXPECT_TRUE(ok) << ok.error().Message();

  // With skip-verify the request succeeds whether or not the given roots would trust the server.
  auto skip = Must(NewHttpClientWithTLSConfig((dir.path() / "fake.crt").string(), true, 10));
  auto skipped = skip->Do(Post(url), runctx::Background());
  EXPECT_TRUE(skipped) << skipped.error().Message();
}

TEST(HttpClients, WholeRequestTimeout) {
  FakeControlPlane cp;
  // The server holds the "Slow" answer for 2.5 s. That is longer than a one-second client limit,
  // but the request finishes when there is no limit.
  cp.On("Slow", CannedResponse{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(2500)});
  cp.Start();
  auto limited = Must(PrepareZyvHttpClient("pat-secret-6", "", false, 1, log::Logger()));
  EXPECT_EQ(limited->Timeout(), std::chrono::seconds(1));
  auto r = limited->Do(Post(cp.URL() + "/v1/graphql", R"({"operationName":"Slow"})"), runctx::Background());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("Timeout"), std::string::npos) << r.error().Message();

  // Zero sets no limit of the client's own, on connecting either.
  auto unlimited = Must(PrepareZyvHttpClient("pat-secret-6", "", false, 0, log::Logger()));
  EXPECT_TRUE(unlimited->Do(Post(cp.URL() + "/v1/graphql", R"({"operationName":"Slow"})"), runctx::Background()));
  // The base client's connect limit: zero maps to Options::kNoLimit, seven to 7000 ms. It is read
  // through the CurlTransport behind the client.
  for (int64_t seconds : {0, 7}) {
    auto base = Must(NewHttpClientWithTLSConfig("", false, seconds));
    const auto* curl = dynamic_cast<const CurlTransport*>(base->Transport().get());
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(curl->Options().connectTimeout,
              seconds == 0 ? httpclient::Options::kNoLimit : std::chrono::milliseconds(seconds * 1000));
  }
}

TEST(HttpClients, ProxyFromTheEnvironment) {
  TempDir dir;
  auto cert = qox::testing::MakeSelfSignedCert(dir.path());
  FakeControlPlane tls(cert.certFile.string(), cert.keyFile.string());
  tls.Start();
  // The tunnel request line the proxy must see, naming the TLS server's host and port.
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(tls.port()) + " HTTP/1.1";
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    FakeProxy proxy;
    setenv(var, proxy.URL().c_str(), 1);
    auto c = Must(PrepareZyvHttpClient("pat-secret-6", cert.certFile.string(), false, 10, log::Logger()));
    auto r = c->Do(Post(tls.URL() + "/v1/graphql"), runctx::Background());
    EXPECT_TRUE(r) << var << ": " << r.error().Message();
    EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{target}) << var;

    setenv("NO_PROXY", "127.0.0.1", 1);
    size_t before = tls.Requests().size();
    EXPECT_TRUE(c->Do(Post(tls.URL() + "/v1/graphql"), runctx::Background()));
    EXPECT_EQ(proxy.RequestLines().size(), 1u) << var;
    EXPECT_EQ(tls.Requests().size(), before + 1);
    unsetenv("NO_PROXY");
    unsetenv(var);
  }
}

TEST(HttpClients, TraceLoggingOfWholeExchanges) {
  FakeControlPlane cp;
  // A response body of more than 70000 bytes with a "token" field. The trace log must show it
  // whole, yet hide the token's value and the pat.
  std::string big(70000, 'x');
  cp.OnData("Big", "{\"blob\":\"" + big + "\",\"token\":\"minted-secret-5\"}");
  cp.Start();
  log::SetGlobalLevel(log::Level::Trace);
  auto sink = std::make_shared<log::StringSink>();
  auto traced = log::Logger::Json(sink).WithLevel(log::Level::Trace);
  auto c = Must(PrepareZyvHttpClient("pat-secret-4", "", false, 100, traced));
  std::string body = R"({"query":"q","operationName":"Big"})";
  auto r = c->Do(Post(cp.URL() + "/v1/graphql", body), runctx::Background());
  ASSERT_TRUE(r);
  // Logging the whole body does not take it from the caller.
  EXPECT_NE(r->body.find(big), std::string::npos);  // the caller still reads it all
  std::string out = sink->str();
  EXPECT_NE(out.find("\"message\":\"HTTP request\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"message\":\"HTTP response\""), std::string::npos);
  EXPECT_NE(out.find("\"Method\":\"POST\""), std::string::npos);
  EXPECT_NE(out.find("\"Status\":\"200 OK\""), std::string::npos);
  EXPECT_NE(out.find("\"X-Client-Name\":[\"qox-cli\"]"), std::string::npos);
  EXPECT_NE(out.find(big), std::string::npos);
  EXPECT_EQ(out.find("pat-secret-4"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("minted-secret-5"), std::string::npos);

  // A streamed body reaches the sink whole after it was logged.
  std::string streamed;
  // With a sink the response's body stays empty and every chunk, the large one included, goes to
  // the sink.
  auto s = c->Do(Post(cp.URL() + "/v1/graphql", body), runctx::Background(), [&](std::string_view p) {
    streamed.append(p);
    return Err{};
  });
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->body.empty());
  EXPECT_NE(streamed.find(big), std::string::npos);

  // Above trace nothing is logged per request.
  auto infoSink = std::make_shared<log::StringSink>();
  // The same exchange through an Info-level logger writes nothing.
  auto info = Must(PrepareZyvHttpClient("pat-secret-4", "", false, 100, log::Logger::Json(infoSink).WithLevel(log::Level::Info)));
  ASSERT_TRUE(info->Do(Post(cp.URL() + "/v1/graphql", body), runctx::Background()));
  EXPECT_EQ(infoSink->str(), "");
}

TEST(HttpClients, TraceLoggingOfBodiesThatCannotBeReadWhole) {
  FakeControlPlane cp;
  // A one-million-byte body, used below against a 200000-byte limit.
  cp.OnData("Big", "\"" + std::string(1000000, 'z') + "\"");
  cp.Start();
  qox::testing::FakeServer broken;
  // The handler announces 100 bytes of content, writes five and stops, so the transfer closes with
  // 95 bytes missing.
  broken.server().Post("/v1/graphql", [](const httplib::Request&, httplib::Response& w) {
    w.status = 502;
    w.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("short", 5);
      return false;
    });
  });
  broken.Start();
  log::SetGlobalLevel(log::Level::Trace);
  auto sink = std::make_shared<log::StringSink>();
  auto c = Must(PrepareZyvHttpClient("pat-secret-7", "", false, 100, log::Logger::Json(sink).WithLevel(log::Level::Trace)));

  // A request body that fails part way: logged as such, sent as far as it came.
  Err cannot = NewError("cannot encode the rest");
  bool handedOut = false;
  // The body source gives nine bytes on its first call and fails on the second. The server records
  // just those nine bytes, and the log carries the source's error as BodyError.
  Request partial{.method = "POST", .url = cp.URL() + "/v1/graphql", .bodySource = [&](char* buf, size_t) -> Result<size_t> {
                    if (handedOut) return Fail(cannot);
                    handedOut = true;
                    std::memcpy(buf, "{\"query\":", 9);
                    return size_t{9};
                  }};
  (void)c->Do(partial, runctx::Background());
  auto requests = cp.Requests();
  ASSERT_FALSE(requests.empty()) << "no request reached the fake control plane";
  EXPECT_EQ(requests.back().body, "{\"query\":");
  EXPECT_NE(sink->str().find("\"BodyError\":\"cannot encode the rest\""), std::string::npos) << sink->str();

  // An answer that breaks off: its header, what arrived and why it stopped.
  auto r = c->Do(Post(broken.url("/v1/graphql")), runctx::Background());
  ASSERT_FALSE(r);
  ASSERT_NE(As<httpclient::BodyError>(r.error()), nullptr) << r.error().Message();
  std::string out = sink->str();
  // The last JSON log line, which is the one for the broken answer.
  auto line = out.substr(out.rfind("{\"level\""));
  EXPECT_NE(line.find("\"Status\":\"502 Bad Gateway\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"BodyError\":\"transfer closed with 95 bytes remaining to read\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"Body\":\"short\",\"BodyCut\":true"), std::string::npos) << line;

  // An answer past the size limit: a prefix is logged, marked as cut.
  setenv("TRELVO_QOX_MAX_RESPONSE_SIZE", "200000", 1);
  auto big = c->Do(Post(cp.URL() + "/v1/graphql", R"({"operationName":"Big"})"), runctx::Background());
  unsetenv("TRELVO_QOX_MAX_RESPONSE_SIZE");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("larger than the response size limit of 200000 bytes"), std::string::npos);
  out = sink->str();
  line = out.substr(out.rfind("{\"level\""));
  // The logged line keeps a prefix starting with the wrapped data object and stays below 100000
  // characters, far less than the million-byte body.
  EXPECT_NE(line.find("\"BodyCut\":true"), std::string::npos) << line.substr(0, 300);
  EXPECT_NE(line.find(R"({\"data\":\"zzzz)"), std::string::npos) << line.substr(0, 300);
  EXPECT_LT(line.size(), 100000u);
}

// Each header's value is redacted raw, before the headers are encoded as
// JSON ("&" as "\u0026"), where a query's secret would no longer be found.
TEST(HttpClients, TraceHeadersAreRedactedBeforeTheyAreEncoded) {
  qox::testing::FakeServer server;
  server.server().Post("/v1/graphql", [](const httplib::Request&, httplib::Response& w) {
    w.set_header("Link", "<https://h/x?code=1&access_token=at-Link-61>; rel=next");
    w.set_header("X-Upstream-Token", "up-Token-62");
    w.set_content("{}", "application/json");
  });
  server.Start();
  log::SetGlobalLevel(log::Level::Trace);
  auto sink = std::make_shared<log::StringSink>();
  auto c = Must(PrepareZyvHttpClient("pat-secret-8", "", false, 100, log::Logger::Json(sink).WithLevel(log::Level::Trace)));
  Request req = Post(server.url("/v1/graphql"));
  // A request header with a secret in its query, checked next to the two response headers set
  // above.
  SetHeader(req.headers, "X-Return-To", "https://h/r?state=1&client_secret=cs-Return-63");
  ASSERT_TRUE(c->Do(req, runctx::Background()));
  const std::string out = sink->str();
  for (const char* secret : {"pat-secret-8", "Link-61", "Token-62", "Return-63"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << "\n" << out;
  }
  // Only the secret part of a query is replaced. The rest of the value stays, with "&" and "<"
  // escaped by the JSON encoding.
  EXPECT_NE(out.find(R"("X-Return-To":["https://h/r?state=1\u0026client_secret=[REDACTED]"])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("Link":["\u003chttps://h/x?code=1\u0026access_token=[REDACTED])"), std::string::npos) << out;
  // The X-Upstream-Token value is replaced whole, not just a part of it.
  EXPECT_NE(out.find(R"("X-Upstream-Token":["[REDACTED]"])"), std::string::npos) << out;
}

// A bare code gets its reason phrase, a given phrase is kept, and a code with no known phrase is
// left with a trailing space.
TEST(HttpClients, StatusText) {
  EXPECT_EQ(StatusText(502, "502"), "502 Bad Gateway");
  EXPECT_EQ(StatusText(401, "401 Unauthorized"), "401 Unauthorized");
  EXPECT_EQ(StatusText(599, "599"), "599 ");
}

}  // namespace
}  // namespace qox::httpclient::httpc_test
