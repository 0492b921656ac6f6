/*
 * Tests gql::Client against a fake control plane. They check the JSON body sent with and without
 * variables, the decoding of nullable and list results, and the exact text of each kind of
 * failure, both as RedactError shows it and as a JSON log line shows it. They also cover an answer
 * body that breaks off and a cancelled context. A hand-written DescribeThing operation in the
 * generated form stands beside the generated GetUser. The fixture starts the fake server and
 * builds a Client on its "/v1/graphql" endpoint for each test.
 */
#include "pkg/gql/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/printf/printf.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_server.h"

namespace qox::gql::client_test {
namespace {

using qox::testing::CannedResponse;
using qox::testing::FakeControlPlane;

// An operation with variables, in the generated form.
struct __DescribeThingInput {
  std::string Name;
  // Left unset, Description and Tags are both written as null, not omitted, as the first request
  // below shows.
  gql::Maybe<std::string> Description;
  Slice<std::string> Tags;
  static constexpr auto Fields() {
    using R = __DescribeThingInput;
    return std::tuple{types::Field{"name", &R::Name}, types::Field{"description", &R::Description},
                      types::Field{"tags", &R::Tags}};
  }
};
struct DescribeThingThing {
  std::string Name;
  gql::Maybe<std::string> Note;
  static constexpr auto Fields() {
    using R = DescribeThingThing;
    return std::tuple{types::Field{"name", &R::Name}, types::Field{"note", &R::Note}};
  }
};
struct DescribeThingResponse {
  // A list of nullable records: a null element decodes to an empty Maybe instead of failing.
  std::vector<gql::Maybe<DescribeThingThing>> Thing;
  static constexpr auto Fields() {
    using R = DescribeThingResponse;
    return std::tuple{types::Field{"thing", &R::Thing}};
  }
};

class GraphQLClient : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.Start();
    auto http = httpclient::BearerTokenClient("", "", false, 10, log::Logger());
    ASSERT_TRUE(http);
    client = std::make_unique<Client>(cp.URL() + "/v1/graphql", "POST", *http);
  }
  std::pair<DescribeThingResponse, Err> Describe(const __DescribeThingInput& in) {
    // "DescribeThing" is the operation name that the fake's On and OnData match answers by.
    return Call<DescribeThingResponse>(runctx::Background(), *client, "DescribeThing", "query DescribeThing", in);
  }
  FakeControlPlane cp;
  std::unique_ptr<Client> client;
};

TEST_F(GraphQLClient, GetUserSendsItsQueryWithoutVariables) {
  // The "extra" key has no member in GetUserUsers and must be ignored without an error.
  cp.OnData("GetUser", R"({"users":[{"id":"0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87","email":"dev@example.com","extra":1}]})");
  auto [resp, err] = GetUser(runctx::Background(), *client);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(resp.Users.size(), 1u);
  EXPECT_EQ(resp.Users[0].Id.String(), "0b9c3a7e-1d2f-4c5b-8a6e-3f2d1c0b9a87");
  EXPECT_EQ(resp.GetUsers()[0].GetEmail(), "dev@example.com");
  auto reqs = cp.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/graphql");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // GetUser has no variables, so the body has no "variables" key. The query text goes out
  // unchanged, leading newline and tabs included.
  EXPECT_EQ(reqs[0].body,
            R"({"query":"\nquery GetUser {\n\tusers {\n\t\tid\n\t\temail\n\t}\n}\n","operationName":"GetUser"})");
}

TEST_F(GraphQLClient, VariablesAreWrittenWholeAndInOrder) {
  cp.OnData("DescribeThing", R"({"thing":[null,{"name":"a","note":null},{"name":null,"note":"n"}]})");
  auto [resp, err] = Describe({.Name = "x"});
  ASSERT_FALSE(err) << err.Message();
  // Every member of the input appears, in Fields() order, with unset ones as null.
  EXPECT_EQ(cp.Requests()[0].body,
            R"({"query":"query DescribeThing","variables":{"name":"x","description":null,"tags":null},)"
            R"("operationName":"DescribeThing"})");
  ASSERT_EQ(resp.Thing.size(), 3u);
  // The first element was null, so it holds no value.
  EXPECT_FALSE(resp.Thing[0].HasValue());
  auto [second, has] = resp.Thing[1].Unwrap();
  EXPECT_TRUE(has);
  EXPECT_EQ(second.Name, "a");
  EXPECT_FALSE(second.Note.HasValue());
  EXPECT_EQ(resp.Thing[2].Unwrap().first.Name, "");  // null into plain text: empty

  // A set Maybe and a set but empty vector are written as "d" and [], not null.
  ASSERT_FALSE(Describe({.Name = "x", .Description = gql::Some(std::string("d")), .Tags = std::vector<std::string>{}}).second);
  EXPECT_NE(cp.Requests()[1].body.find(R"("variables":{"name":"x","description":"d","tags":[]})"), std::string::npos);
}

TEST_F(GraphQLClient, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    CannedResponse answer;
    std::string wantErr;  // exact text as a sink shows it; "" for success
    // Set for decoding failures, whose text after "json: " comes from the record reader.
    bool prefixOnly = false;
  };
  // The last case traces the cut: a 1028-byte body keeps its first 1024 bytes, then " ... [cut:
  // 1028 bytes in all]".
  const Case cases[] = {
      {"502 with empty body", {.status = 502, .body = ""}, "returned error 502 Bad Gateway: "},
      {"401 with body", {.status = 401, .body = "nope"}, "returned error 401 Unauthorized: nope"},
      {"two plain errors, data decoded too",
       {.body = R"({"data":{"thing":[{"name":"kept"}]},"errors":[{"message":"first"},{"message":"second"}]})"},
       "input: first\ninput: second\n"},
      {"file, line and path",
       {.body = R"({"errors":[{"message":"boom","path":["a",0,"b",12],"locations":[{"line":3,"column":5},{"line":9}],)"
                R"("extensions":{"file":"schema.graphql"}}]})"},
       "schema.graphql:3: a[0].b[12] boom\n"},
      {"header lines as messages, redacted before they are prefixed",
       {.body = R"({"errors":[{"message":"x-api-key: k3y-gql1"},{"message":"Cookie: session=s-gql2"}]})"},
       "input: x-api-key: [REDACTED]\ninput: Cookie: [REDACTED]\n"},
      // a credential that reads on through a value's mark, hidden whole
      {"a message redacted once",
       {.body = R"({"errors":[{"message":"token :\"/\"/"}]})"},
       "input: token [REDACTED]\n"},
      {"data null, no errors", {.body = R"({"data":null,"extensions":{"cost":1}})"}, ""},
      {"wrong type", {.body = R"({"data":{"thing":[{"name":5}]}})"}, "json: ", true},
      {"not json", {.body = "<html>", .contentType = "text/html"},
       "unexpected answer to DescribeThing from the control plane: not JSON (text/html, 6 bytes)"},
      {"empty", {.body = ""}, "unexpected answer to DescribeThing from the control plane: not JSON (application/json, empty body)"},
      {"not an object", {.body = "[]"}, "unexpected answer to DescribeThing from the control plane: a JSON array, not an object"},
      {"a long page cut", {.status = 503, .body = std::string(1024, 'x') + "tail"},
       "returned error 503 Service Unavailable: " + std::string(1024, 'x') + " ... [cut: 1028 bytes in all]"},
  };
  for (const auto& c : cases) {
    cp.On("DescribeThing", c.answer);
    auto [resp, err] = Describe({.Name = "x"});
    // A success must also leave the record empty: "data" was null, so nothing was decoded.
    if (c.wantErr.empty() && !c.prefixOnly) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_TRUE(resp.Thing.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    // The text as a sink would show it, with the control plane's pieces redacted.
    const std::string shown = redact::RedactError(err).Text();
    if (c.prefixOnly) {
      EXPECT_TRUE(shown.starts_with(c.wantErr)) << c.name << ": " << shown;
    } else {
      EXPECT_EQ(shown, c.wantErr) << c.name;
      // A log line shows it as it is: redacted once, by its pieces.
      auto sink = std::make_shared<log::StringSink>();
      // The JSON logger must produce the same text, redacted once, in its "error" field.
      log::Logger::Json(sink).Error().Err(err).Msg("failed");
      EXPECT_EQ(nlohmann::json::parse(sink->str())["error"], c.wantErr) << c.name;
    }
    // Both "data" and the error list must come back: the record holds the decoded element and the
    // ErrorList holds both entries.
    if (std::string(c.name).starts_with("two")) {
      ASSERT_EQ(resp.Thing.size(), 1u);
      EXPECT_EQ(resp.Thing[0].Unwrap().first.Name, "kept");
      ASSERT_NE(As<ErrorList>(err), nullptr);
      EXPECT_EQ(As<ErrorList>(err)->Errors().size(), 2u);
    }
  }

  // An id that UUID::Parse rejects fails the whole call.
  cp.OnData("GetUser", R"({"users":[{"id":"not-a-uuid","email":"e"}]})");
  EXPECT_TRUE(GetUser(runctx::Background(), *client).second);
}

TEST_F(GraphQLClient, AnErrorAnswerWhoseBodyBreaksOffIsStillReportedAsOne) {
  // Each answer declares 100 bytes and sends 5 before the connection closes.
  qox::testing::FakeServer server;
  server.server().Post("/v1/graphql", [](const httplib::Request& r, httplib::Response& w) {
    // GetUser's request gets 503 and DescribeThing's gets 200, so one server covers a broken error
    // answer and a broken success.
    w.status = r.body.find("GetUser") != std::string::npos ? 503 : 200;
    // Declares 100 bytes, writes 5, then returns false to end the stream, which leaves the 95
    // bytes the read error names.
    w.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"dat", 5);
      return false;
    });
  });
  server.Start();
  auto http = httpclient::BearerTokenClient("", "", false, 10, log::Logger());
  ASSERT_TRUE(http);
  Client broken(server.url("/v1/graphql"), "POST", *http);
  auto [user, err] = GetUser(runctx::Background(), broken);
  ASSERT_TRUE(err);
  // The status text is kept and the read error is wrapped in "<unreadable: ...>".
  EXPECT_EQ(err.Message(),
            "returned error 503 Service Unavailable: <unreadable: transfer closed with 95 bytes remaining to read>");
  // A success whose body breaks off is a transport failure.
  auto [thing, err200] = Call<DescribeThingResponse>(runctx::Background(), broken, "DescribeThing", "query DescribeThing");
  ASSERT_TRUE(err200);
  EXPECT_EQ(err200.Message(),
            Sprintf("POST %q: transfer closed with 95 bytes remaining to read", server.url("/v1/graphql")));
}

TEST_F(GraphQLClient, CancelledContextAbortsTheCall) {
  // The answer is held back 1.5 s while the cancel comes after 100 ms, so the call can only end
  // through the context.
  cp.On("GetUser", CannedResponse{.body = "{}", .delay = std::chrono::milliseconds(1500)});
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto [resp, err] = GetUser(ctx, *client);
  // Joined after the call returns, so the thread never outlives the cancel function it holds.
  t.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, runctx::Canceled)) << err.Message();
}

}  // namespace
}  // namespace qox::gql::client_test
