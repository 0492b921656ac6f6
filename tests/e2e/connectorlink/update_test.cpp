// `connector-link update` on the built binary against loopback connectors:
// what the link's headers reach, and how much of an answer is taken.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing::update_test {
namespace {

// An empty but complete schema, with every top-level map and list present. The redirect test's
// second server serves it so that the update can finish.
constexpr const char* kSchema =
    R"({"scalar_types":{},"object_types":{},"collections":[],"functions":[],"procedures":[]})";
constexpr const char* kCapabilities = R"({"version":"0.1.6","capabilities":{"query":{},"mutation":{}}})";

// Each test starts its own loopback servers, passes the connector's URL to WriteProject and then
// calls Update. Environment entries set after WriteProject still reach the run, because Update
// reads box.env only when it runs.
class ConnectorLinkUpdate : public ::testing::Test {
 protected:
  // A project whose link "kv" reads its schema from url with two secret headers.
  void WriteProject(const std::string& url) {
    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths:\n    - metadata\n");
    // The link starts out with an empty stored schema and a capabilities version of "". Each test
    // then checks the file or the requests after update has refreshed it.
    box.WriteFile("app/metadata/kv.vqd",
                  "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: kv\n  url:\n    singleUrl:\n"
                  "      value: " + url + "\n"
                  "  headers:\n    X-Api-Key:\n      value: key-secret-9\n    Authorization:\n"
                  "      value: Bearer auth-secret-9\n"
                  "  schema:\n    version: v0.1\n    schema:\n      scalar_types: {}\n      object_types: {}\n"
                  "      collections: []\n      functions: []\n      procedures: []\n    capabilities:\n"
                  "      version: \"\"\n      capabilities:\n        query: {}\n        mutation: {}\n");
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  }
  RunResult Update() const { return box.Run({"connector-link", "update", "kv", "--subgraph", "app/subgraph.yaml"}); }

  Sandbox box;
};

TEST_F(ConnectorLinkUpdate, TheLinksHeadersDoNotFollowARedirectToAnotherOrigin) {
  // The connector sends every request on to another port, which records
  // the headers it gets and answers.
  FakeServer connector, elsewhere;
  // httplib serves requests on its own worker threads, so the vectors the handlers append to are
  // guarded by mu.
  std::mutex mu;
  std::vector<std::string> keysAtConnector, keysElsewhere, authElsewhere;
  for (const char* path : {"/schema", "/capabilities"}) {
    // path is captured by value because the loop variable changes before any request arrives.
    connector.server().Get(path, [&, path](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lk(mu);
      keysAtConnector.push_back(r.get_header_value("X-Api-Key"));
      // The redirect points at the same path on the other server's port, which is a different
      // origin from the link's URL.
      w.status = 302;
      w.set_header("Location", elsewhere.url(path));
    });
    elsewhere.server().Get(path, [&, path](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lk(mu);
      keysElsewhere.push_back(r.get_header_value("X-Api-Key"));
      authElsewhere.push_back(r.get_header_value("Authorization"));
      w.set_content(std::string(path) == "/schema" ? kSchema : kCapabilities, "application/json");
    });
  }
  connector.Start();
  elsewhere.Start();
  WriteProject(connector.url());

  RunResult r = Update();
  EXPECT_EQ(r.status, 0) << r.err;
  // There is one entry per path: /schema and /capabilities each reached the connector with the
  // key. get_header_value returns "" for a missing header, so "" means the header was not sent.
  EXPECT_EQ(keysAtConnector, (std::vector<std::string>{"key-secret-9", "key-secret-9"}));
  EXPECT_EQ(keysElsewhere, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(authElsewhere, (std::vector<std::string>{"", ""}));
}

TEST_F(ConnectorLinkUpdate, AnEndlessSchemaAnswerStopsAtTheSizeLimit) {
  FakeServer connector;
  connector.server().Get("/schema", [](const httplib::Request&, httplib::Response& w) {
    // The provider never calls sink.done(), so the body never ends. With 65536-byte blocks, four
    // blocks (262144 bytes) stay under the 300000 limit and the fifth (327680 bytes) crosses it.
    w.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string block(65536, ' ');
      return sink.write(block.data(), block.size());
    });
  });
  connector.Start();
  WriteProject(connector.url());
  // This is set after WriteProject and before Update, so only the size limit differs from the
  // other tests.
  box.env["TRELVO_QOX_MAX_RESPONSE_SIZE"] = "300000";

  RunResult r = Update();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(Messages(r.err).find("Error reading schema resp body: response body larger than the response size "
                                 "limit of 300000 bytes (set TRELVO_QOX_MAX_RESPONSE_SIZE to change it)"),
            std::string::npos)
      << r.err;
}

TEST_F(ConnectorLinkUpdate, AKeyThatAMergingReaderWouldMergeIsWrittenQuoted) {
  // A connector may name a scalar type "<<": written plain, a reader that
  // honours merge keys would merge its entries into "scalar_types".
  FakeServer connector;
  connector.server().Get("/schema", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(R"({"scalar_types":{"<<":{"aggregate_functions":{},"comparison_operators":{}}},)"
                  R"("object_types":{},"collections":[],"functions":[],"procedures":[]})",
                  "application/json");
  });
  connector.server().Get("/capabilities", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(kCapabilities, "application/json");
  });
  connector.Start();
  WriteProject(connector.url());

  RunResult r = Update();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string vqd = box.ReadFile("app/metadata/kv.vqd");
  // scalar_types sits under definition, schema and schema, at an indent of six, so its keys are at
  // eight. The key must appear there, quoted.
  EXPECT_NE(vqd.find("\n        \"<<\":\n"), std::string::npos) << vqd;
  // Unquoted "<<:" must not appear anywhere in the rewritten file.
  EXPECT_EQ(vqd.find("<<:"), std::string::npos) << vqd;
}

}  // namespace
}  // namespace qox::testing::update_test
