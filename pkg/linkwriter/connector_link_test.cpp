/*
 * Tests AddConnectorLink and UpdateConnectorLink on real files in a temporary project, with a
 * local HTTP server posing as the connector. LinkProject writes app/subgraph.yaml, makes
 * app/metadata, makes the project the working directory and collects JSON log output in one sink.
 * FakeConnector answers every GET path, records paths and headers, and can be set to fail the
 * schema request, cut its body short or hang until released. Add cases compare the link, env and
 * subgraph files byte for byte along with the logged messages. Refresh cases check that only the
 * link's schema block changes and that a failure leaves the file as it was.
 */
#include "pkg/linkwriter/connector_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "pkg/configdoc/readers.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/types/metadata/vqd_file.h"
#include "tests/support/connector_link_doc.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::linkwriter::connector_link_test {
namespace {

namespace fs = std::filesystem;
using testing::Messages;
using testing::ModeOf;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// A project in a temporary directory that is also the working directory, so
// that messages show paths relative to it.
class LinkProject {
 public:
  // The working directory is process-wide, so two LinkProjects alive at once would share it. That
  // is why every case below builds and drops its project inside its own loop turn.
  explicit LinkProject(const std::string& subgraphYAML) {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    WriteAll("app/subgraph.yaml", subgraphYAML);
    fs::create_directories("app/metadata");
  }
  // The destructor body runs before the members are destroyed, so the old directory is restored
  // before dir_ removes the temporary tree.
  ~LinkProject() { fs::current_path(old_); }

  // The config is read again on each call, so it shows the file as the case wrote it. A read error
  // fails the test and an empty doc is returned.
  configdoc::SubgraphDoc Subgraph() const {
    auto [doc, err] = configdoc::ReadSubgraph("app/subgraph.yaml");
    EXPECT_FALSE(err) << err.Message();
    return doc.value_or(configdoc::SubgraphDoc{});
  }
  // Every logger made here writes to the same sink, so Logged and Raw also hold what the HTTP
  // client logs. Raw keeps whole records, which the redaction check searches. Logged keeps only
  // the message text.
  log::Logger Logger(log::Level level = log::Level::Info) const { return log::Logger::Json(sink_).WithLevel(level); }
  std::string Logged() const { return Messages(sink_->str()); }
  std::string Raw() const { return sink_->str(); }

 private:
  TempDir dir_;
  fs::path old_;
  std::shared_ptr<log::StringSink> sink_ = std::make_shared<log::StringSink>();
};

// The redundant second refresh compares the inode before and after. The same inode shows the file
// was not replaced by a new one.
ino_t InodeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Holds whole-line and trailing comments and one existing envMapping entry. The expectations are
// this text with lines appended, so a rewrite must keep its comments and layout and add new
// entries after APP_DB.
const std::string kSubgraph =
    "# the app subgraph\n"
    "kind: Subgraph\n"
    "version: v2 # current\n"
    "definition:\n"
    "  name: app\n"
    "  generator:\n"
    "    rootPath: .\n"
    "  envFile: .env\n"
    "  # where the metadata lives\n"
    "  includePaths:\n"
    "    - metadata # all of it\n"
    "  envMapping:\n"
    "    APP_DB:\n"
    "      fromEnv: DB_URL\n";

const std::string kLinkYAML = testing::kNewLinkYAML;

// Defaults for the add cases. PreferConfigEnvFile makes the config's envFile (app/.env, relative
// to the subgraph directory) the target whenever the config has one.
AddConnectorLinkOpts Opts(const LinkProject& p, const std::string& host, const std::string& token) {
  return AddConnectorLinkOpts{.Name = "mypg",
                              .Logger = p.Logger(),
                              .SubgraphConfig = p.Subgraph(),
                              .SubgraphName = "app",
                              .Host = host,
                              .ConnectorToken = token,
                              .PreferConfigEnvFile = true};
}

TEST(LinkWriterSentinels, Texts) {
  // Pins the sentinel's text, which also appears inside the "already exist" log line of the
  // Variations cases.
  EXPECT_EQ(ErrEnvVarsAlreadyExist.Message(), "environment variable(s) already exist");
}

TEST(AddConnectorLink, WritesLinkEnvVarsAndSubgraphEntries) {
  // A forward-slash path and a backslash path must both end up in the config as
  // "connector/mypg/connector.yaml": relative to app and with forward slashes.
  for (const std::string connectorPath : {"app/connector/mypg/connector.yaml", "app/connector\\mypg\\connector.yaml"}) {
    SCOPED_TRACE(connectorPath);
    LinkProject p(kSubgraph);
    // The user's text stays as it is; the new variables follow it.
    const std::string userEnv = "# the app's env\nexport DB_URL=postgres://db # main\n\nREPLICA=${DB_URL}-ro";
    WriteAll("app/.env", userEnv);
    ASSERT_EQ(::chmod("app/.env", 0600), 0);

    AddConnectorLinkOpts opts = Opts(p, "http://HOST:8081", "T");
    opts.ConnectorPath = connectorPath;
    ASSERT_FALSE(AddConnectorLink(opts));

    EXPECT_EQ(ReadAll("app/metadata/mypg.vqd"), kLinkYAML);
    EXPECT_EQ(ReadAll("app/.env"), userEnv +
                                       "\n"
                                       "APP_MYPG_READ_URL=\"http://HOST:8081\"\n"
                                       "APP_MYPG_WRITE_URL=\"http://HOST:8081\"\n"
                                       "APP_MYPG_AUTHORIZATION_HEADER=\"Bearer T\"\n");
    // The mode set before the call must survive the rewrite.
    EXPECT_EQ(ModeOf("app/.env"), 0600u);
    // The three mappings come after APP_DB in name order: AUTHORIZATION, READ, WRITE. A connectors
    // block is then added at the end of the definition.
    EXPECT_EQ(ReadAll("app/subgraph.yaml"),
              kSubgraph +
              "    APP_MYPG_AUTHORIZATION_HEADER:\n"
              "      fromEnv: APP_MYPG_AUTHORIZATION_HEADER\n"
              "    APP_MYPG_READ_URL:\n"
              "      fromEnv: APP_MYPG_READ_URL\n"
              "    APP_MYPG_WRITE_URL:\n"
              "      fromEnv: APP_MYPG_WRITE_URL\n"
              "  connectors:\n"
              "    - path: connector/mypg/connector.yaml\n"
              "      connectorLinkName: mypg\n");
    // The paths are relative because the project directory is the working directory.
    EXPECT_EQ(p.Logged(),
              "Created file \"app/metadata/mypg.vqd\"\n"
              "Connector URLs added to env file \"app/.env\" successfully\n");
  }
}

// What the variations of the request write (or refuse), one project each.
TEST(AddConnectorLink, Variations) {
  // A config without envFile or envMapping. It drives the missing-envFile error and shows that an
  // empty envMapping is written as "{}".
  const std::string noEnvFile =
      "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
      "  includePaths:\n    - metadata\n";
  // Another file defining a link named mypg, to trigger the duplicate-name check across files.
  const std::string other =
      "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mypg\n  url:\n    singleUrl:\n      value: x\n";
  struct Case {
    std::string name;
    std::string subgraph = kSubgraph;
    std::map<std::string, std::string> files;  // written before the run
    std::function<void(AddConnectorLinkOpts&)> change;
    std::string wantErr;                       // "" for success
    // An empty text means "must not exist" only for a .vqd path; for any other path it means the
    // file exists and is empty.
    std::map<std::string, std::string> want;   // files after the run ("" : must not exist)
    std::string wantLog;
  };
  const std::string unchangedSubgraph = kSubgraph;
  // Points pinned below: one existing variable stops all three from being written and from being
  // mapped, yet the link and connectors entry are still made. A missing env file is only logged.
  // An existing link file is reported before a name clash. With the config's envFile preferred,
  // ctx.env stays empty. An envMapping clash returns an error after the link file was already
  // written.
  const Case cases[] = {
      {.name = "no host and no token: the link names the variables, nothing is mapped",
       .subgraph = noEnvFile,
       .files = {{"ctx.env", "KEEP=1\n"}},
       .change = [](AddConnectorLinkOpts& o) { o.Host = o.ConnectorToken = "", o.TargetEnvFile = "ctx.env"; },
       .want = {{"app/metadata/mypg.vqd", kLinkYAML},
                {"ctx.env", "KEEP=1\n"},
                {"app/subgraph.yaml", noEnvFile + "  envMapping: {}\n"}},
       .wantLog = "Created file \"app/metadata/mypg.vqd\"\nConnector URLs added to env file \"ctx.env\" successfully\n"},
      {.name = "token only: only the header variable",
       .files = {{"app/.env", ""}},
       .change = [](AddConnectorLinkOpts& o) { o.Host = ""; },
       .want = {{"app/.env", "APP_MYPG_AUTHORIZATION_HEADER=\"Bearer T\"\n"},
                {"app/subgraph.yaml", kSubgraph + "    APP_MYPG_AUTHORIZATION_HEADER:\n"
                                                  "      fromEnv: APP_MYPG_AUTHORIZATION_HEADER\n"}}},
      {.name = "an existing variable: none written, the link and subgraph still are",
       .files = {{"app/.env", "APP_MYPG_READ_URL=old\n"}},
       .change = [](AddConnectorLinkOpts& o) { o.ConnectorPath = "app/connector/mypg/connector.yaml"; },
       .want = {{"app/.env", "APP_MYPG_READ_URL=old\n"},
                {"app/metadata/mypg.vqd", kLinkYAML},
                {"app/subgraph.yaml", kSubgraph + "  connectors:\n"
                                                  "    - path: connector/mypg/connector.yaml\n"
                                                  "      connectorLinkName: mypg\n"}},
       .wantLog = "Created file \"app/metadata/mypg.vqd\"\n"
                  "Failed to add the connector URLs to \"app/.env\": environment variable(s) already exist in "
                  "\"app/.env\" - \"APP_MYPG_READ_URL\". Update the environment variables manually\n"},
      {.name = "a missing env file: one error line, the link is still created",
       .change = [](AddConnectorLinkOpts& o) { o.Host = ""; },
       .want = {{"app/metadata/mypg.vqd", kLinkYAML}},
       .wantLog = "Created file \"app/metadata/mypg.vqd\"\n"
                  "Failed to add the connector URLs to \"app/.env\": unable to read env vars from file \"app/.env\": "
                  "Error opening env file \"app/.env\": open app/.env: no such file or directory\n"},
      {.name = "the name used in another file",
       .files = {{"app/metadata/other.vqd", other}},
       .wantErr = "DataConnectorLink with the name \"mypg\" already exists",
       .want = {{"app/metadata/mypg.vqd", ""}, {"app/subgraph.yaml", unchangedSubgraph}}},
      {.name = "the link file present comes first",
       .files = {{"app/metadata/other.vqd", other}, {"app/metadata/mypg.vqd", "# mine\n"}},
       .wantErr = "File \"app/metadata/mypg.vqd\" already exists",
       .want = {{"app/metadata/mypg.vqd", "# mine\n"}}},
      {.name = "the config's envFile is preferred to the target",
       .files = {{"app/.env", ""}, {"ctx.env", ""}},
       .change = [](AddConnectorLinkOpts& o) { o.TargetEnvFile = "ctx.env", o.ConnectorToken = ""; },
       .want = {{"ctx.env", ""},
                {"app/.env", "APP_MYPG_READ_URL=\"http://HOST:8081\"\nAPP_MYPG_WRITE_URL=\"http://HOST:8081\"\n"}}},
      {.name = "a host without any env file",
       .subgraph = noEnvFile,
       .wantErr = "Subgraph \"app\" does not specify an envFile. Provide one via \"--target-env-file\" flag",
       .want = {{"app/metadata/mypg.vqd", ""}}},
      {.name = "an envMapping clash leaves the subgraph config as it was",
       .subgraph = kSubgraph + "    APP_MYPG_WRITE_URL:\n      fromEnv: ELSEWHERE\n",
       .files = {{"app/.env", ""}},
       .wantErr = "unable to add env var mapping to subgraph because the env var \"APP_MYPG_WRITE_URL\" "
                  "already exists",
       .want = {{"app/subgraph.yaml", kSubgraph + "    APP_MYPG_WRITE_URL:\n      fromEnv: ELSEWHERE\n"},
                {"app/metadata/mypg.vqd", kLinkYAML}}},
  };
  // Each case gets a fresh project, and its files are written afterwards, so they may overwrite
  // app/.env or add metadata files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkProject p(c.subgraph);
    for (const auto& [path, text] : c.files) WriteAll(path, text);
    AddConnectorLinkOpts opts = Opts(p, "http://HOST:8081", "T");
    // change edits the defaults from Opts, for example clearing Host or the token.
    if (c.change) c.change(opts);
    Err err = AddConnectorLink(opts);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.wantErr);
    }
    for (const auto& [path, text] : c.want) {
      // Absence is checked only for .vqd paths. Every other expected path is read and compared
      // whole.
      if (text.empty() && path.ends_with(".vqd")) {
        EXPECT_FALSE(fs::exists(path)) << path;
      } else {
        EXPECT_EQ(ReadAll(path), text) << path;
      }
    }
    // A case without wantLog leaves the log unchecked.
    if (!c.wantLog.empty()) {
      EXPECT_EQ(p.Logged(), c.wantLog);
    }
  }
}

// Names are upper-cased as they are; a name the env file format cannot hold
// is reported and the link still names it.
TEST(AddConnectorLink, HyphenatedSubgraphName) {
  LinkProject p(kSubgraph);
  WriteAll("app/.env", "");
  AddConnectorLinkOpts opts = Opts(p, "http://HOST:8081", "");
  opts.Name = "pg";
  // "MY-APP" is not a name the env file can hold. Writing the variables fails and is logged, the
  // call still succeeds, the env file stays empty, and the link still names the hyphenated
  // variables.
  opts.SubgraphName = "my-app";
  ASSERT_FALSE(AddConnectorLink(opts));
  std::string link = ReadAll("app/metadata/pg.vqd");
  EXPECT_NE(link.find("valueFromEnv: MY-APP_PG_READ_URL\n"), std::string::npos) << link;
  EXPECT_NE(link.find("valueFromEnv: MY-APP_PG_WRITE_URL\n"), std::string::npos) << link;
  EXPECT_NE(link.find("valueFromEnv: MY-APP_PG_AUTHORIZATION_HEADER\n"), std::string::npos) << link;
  EXPECT_EQ(ReadAll("app/.env"), "");
  // Only the prefix is checked; the rest of the reason comes from the env writer.
  EXPECT_NE(p.Logged().find("Failed to add the connector URLs to \"app/.env\": write env var: "), std::string::npos)
      << p.Logged();
}

// ---- refresh ----

const char* kSchemaJSON =
    R"({"scalar_types":{"Int":{"aggregate_functions":{},"comparison_operators":{"_eq":{"type":"equal"}},"extra":1}},)"
    R"("object_types":{},"collections":[{"name":"users","arguments":{},"type":"users",)"
    R"("uniqueness_constraints":{},"foreign_keys":{}}],"functions":[],"procedures":[]})";
// Always answered with status 200. Only the schema side has a configurable status.
const char* kCapabilitiesJSON = R"({"version":"0.1.6","capabilities":{"query":{"aggregates":{}},"mutation":{}}})";

// A connector answering "/schema" and "/capabilities", recording what it got.
class FakeConnector {
 public:
  // The path and headers are recorded under the mutex before any hang. Requests therefore counts a
  // request that never gets an answer.
  FakeConnector() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req.path);
        for (const auto& [k, v] : req.headers) headers_.emplace_back(k, v);
      }
      if (hang_) release_.wait();
      bool schema = req.path.ends_with("/schema");
      // schemaStatus applies only to paths ending in "/schema", so any prefix before it still
      // counts as the schema request.
      res.status = schema ? schemaStatus : 200;
      if (schema && schemaBreaksOff) {
        // 100 bytes declared, 5 sent before the connection closes.
        res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
          sink.write("{\"sca", 5);
          return false;
        });
        return;
      }
      res.set_content(schema ? schemaBody : capabilitiesBody, "application/json");
    };
    // The pattern matches any path, so a URL with extra path segments still reaches this handler.
    srv_.server().Get(R"(/.*)", handler);
    srv_.Start();
  }
  // A hung handler is released before Stop, so the server can finish its handler threads.
  ~FakeConnector() {
    Release();
    srv_.Stop();
  }
  // Requests then wait until Release.
  void Hang() { hang_ = true; }
  void Release() {
    // exchange(false) lets the promise be set at most once. Release runs both in the failure loop
    // and in the destructor, and a second set_value on a promise throws.
    if (hang_.exchange(false)) done_.set_value();
  }
  std::string url() const { return srv_.url(); }
  int port() const { return srv_.port(); }
  // Returns a copy taken under the lock, because the handler thread may still be appending.
  std::vector<std::string> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::string Header(const std::string& name) {
    std::lock_guard lk(mu_);
    for (const auto& [k, v] : headers_)
      if (k == name) return v;
    return "<none>";
  }

  // Public settings that a case changes before the refresh runs.
  int schemaStatus = 200;
  bool schemaBreaksOff = false;
  std::string schemaBody = kSchemaJSON, capabilitiesBody = kCapabilitiesJSON;

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::atomic<bool> hang_{false};
  std::promise<void> done_;
  // Initialised from done_, which is declared just before it and so already exists. The shared
  // future lets every waiting handler thread block on one Release.
  std::shared_future<void> release_ = done_.get_future().share();
  testing::FakeServer srv_;
};

// The file's documents around the link, which the refresh must not touch.
const std::string kBefore =
    "# auth first\n"
    "kind: AuthConfig\n"
    "version: v2\n"
    "definition:\n"
    "  mode:\n"
    "    noAuth:\n"
    "      role: admin\n"
    "      sessionVariables: {}\n"
    "---\n"
    "kind: Model   # spacing kept\n"
    "version: v1\n"
    "definition:\n"
    "  name: users\n"
    "  undeclaredKey: [1, 2]\n";
// The separator carries a trailing comment, which the refresh must keep too.
const std::string kAfter =
    "--- # the next one\n"
    "kind: ObjectType\n"
    "version: v1\n"
    "definition: {name: users}\n";
// A link document with a leading comment, an unknown top-level key, a plain header and an
// env-backed header with a comment, and an unknown key after the schema. schemaYAML is placed at
// four spaces under "schema:". Only that block may change on a refresh.
std::string LinkDoc(const std::string& url, const std::string& schemaYAML) {
  return "# the link\n"
         "kind: DataConnectorLink\n"
         "version: v1\n"
         "date: 2024-01-01 # kept\n"
         "definition:\n"
         "  name: mypg\n"
         "  url:\n" +
         url +
         "  headers:\n"
         "    x-trace-id:\n"
         "      value: abc\n"
         "    Authorization: # the token\n"
         "      valueFromEnv: APP_MYPG_AUTHORIZATION_HEADER\n"
         "  schema:\n" +
         schemaYAML + "  undeclared: stays\n";
}
// Both URLs come from env vars. The refresh case sets READ_URL to an unreachable port and
// WRITE_URL to the fake, and still succeeds, so the requests go to the write URL.
const std::string kRWUrls =
    "    readWriteUrls:\n"
    "      read:\n"
    "        valueFromEnv: APP_MYPG_READ_URL\n"
    "      write:\n"
    "        valueFromEnv: APP_MYPG_WRITE_URL\n";
// The stored snapshot each case starts from. It differs from the fetched one, so the first refresh
// always writes.
const std::string kEmptySchema =
    "    version: v0.1\n"
    "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
    "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n";
// What kSchemaJSON and kCapabilitiesJSON become in the file. The "extra" key of Int does not
// appear, and the capabilities version is written quoted.
const std::string kFetchedSchema =
    "    version: v0.1\n"
    "    schema:\n"
    "      scalar_types:\n"
    "        Int:\n"
    "          aggregate_functions: {}\n"
    "          comparison_operators:\n"
    "            _eq:\n"
    "              type: equal\n"
    "      object_types: {}\n"
    "      collections:\n"
    "        - name: users\n"
    "          arguments: {}\n"
    "          type: users\n"
    "          uniqueness_constraints: {}\n"
    "          foreign_keys: {}\n"
    "      functions: []\n"
    "      procedures: []\n"
    "    capabilities:\n"
    "      version: \"0.1.6\"\n"
    "      capabilities:\n"
    "        query:\n"
    "          aggregates: {}\n"
    "        mutation: {}\n";

// The client gets the project's logger at the given level, so trace-level exchanges land in the
// same sink. If the client can't be made, the test fails and HTTPClient is null.
UpdateConnectorLinkOpts UpdateOpts(const LinkProject& p, log::Level level = log::Level::Info) {
  auto client = qox::httpclient::BearerTokenClient("", "", false, 100, p.Logger(level));
  EXPECT_TRUE(client);
  return UpdateConnectorLinkOpts{.Name = "mypg",
                                 .SubgraphConfig = p.Subgraph(),
                                 .HTTPClient = client ? *client : nullptr,
                                 .Logger = p.Logger(level)};
}

TEST(UpdateConnectorLink, ReplacesOnlyTheLinkSchema) {
  FakeConnector conn;
  LinkProject p(kSubgraph);
  WriteAll("app/.env", "APP_MYPG_READ_URL=http://127.0.0.1:1\nAPP_MYPG_WRITE_URL=" + conn.url() +
                           "\nAPP_MYPG_AUTHORIZATION_HEADER=\"Bearer secret-T\"\n");
  const std::string path = "app/metadata/mypg.vqd";
  WriteAll(path, kBefore + "---\n" + LinkDoc(kRWUrls, kEmptySchema) + kAfter);
  // The mode must survive the rewrite of the link file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_FALSE(UpdateConnectorLink(UpdateOpts(p)));
  EXPECT_EQ(ReadAll(path), kBefore + "---\n" + LinkDoc(kRWUrls, kFetchedSchema) + kAfter);
  EXPECT_EQ(ModeOf(path), 0640u);
  // The schema is asked for first, then the capabilities, one request each.
  EXPECT_EQ(conn.Requests(), (std::vector<std::string>{"/schema", "/capabilities"}));
  EXPECT_EQ(conn.Header("Authorization"), "Bearer secret-T");
  EXPECT_EQ(conn.Header("X-Trace-Id"), "abc");  // the name canonicalised
  EXPECT_EQ(conn.Header("Content-Type"), "application/json");

  // The same answers again: nothing to write.
  ino_t before = InodeOf(path);
  ASSERT_FALSE(UpdateConnectorLink(UpdateOpts(p)));
  EXPECT_EQ(InodeOf(path), before);
  EXPECT_EQ(p.Logged(), "DataConnectorLink schema already upto date\n");
}

TEST(UpdateConnectorLink, SameLinkTwiceGetsBothRefreshed) {
  FakeConnector conn;
  LinkProject p(kSubgraph);
  const std::string url = "    singleUrl:\n      value: " + conn.url() + "\n";
  WriteAll("app/.env", "APP_MYPG_AUTHORIZATION_HEADER=x\n");
  // Two documents in one file define mypg. Both schema blocks are replaced, not only the first.
  WriteAll("app/metadata/mypg.vqd", LinkDoc(url, kEmptySchema) + "---\n" + LinkDoc(url, kEmptySchema));
  ASSERT_FALSE(UpdateConnectorLink(UpdateOpts(p)));
  EXPECT_EQ(ReadAll("app/metadata/mypg.vqd"), LinkDoc(url, kFetchedSchema) + "---\n" + LinkDoc(url, kFetchedSchema));
}

// Where the requests go: the URL as resolved, the local-development host's
// port replaced by the given one.
TEST(UpdateConnectorLink, RequestAddress) {
  FakeConnector conn;
  // Names the host treated as local development. It is unset after the loop, and the cases use
  // EXPECT only, so the unset always runs.
  setenv("TRELVO_QOX_LOCAL_DEV_HOST", "127.0.0.1", 1);
  struct Case {
    std::string url, port;
  };
  // The first two URLs name port 8081 on the local host and reach the fake only because Port
  // replaces 8081. The third uses another host, so Port "1" is ignored. Each case makes two
  // requests, hence 4 × 2 = 8.
  const Case cases[] = {
      {"http://127.0.0.1:8081", std::to_string(conn.port())},           // local host: the given port
      {"http://127.0.0.1:8081/some/path", std::to_string(conn.port())},  // ... and the path dropped
      {"http://localhost:" + std::to_string(conn.port()), "1"},          // another host keeps its port
      {conn.url(), ""},                                                  // no port given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LinkProject p(kSubgraph);
    WriteAll("app/.env", "APP_MYPG_AUTHORIZATION_HEADER=x\nAPP_MYPG_WRITE_URL=" + c.url + "\n");
    WriteAll("app/metadata/mypg.vqd", LinkDoc(kRWUrls, kEmptySchema));
    UpdateConnectorLinkOpts opts = UpdateOpts(p);
    opts.Port = c.port;
    Err err = UpdateConnectorLink(opts);
    EXPECT_FALSE(err) << err.Message();
  }
  unsetenv("TRELVO_QOX_LOCAL_DEV_HOST");
  EXPECT_EQ(conn.Requests().size(), 8u);
}

// A schema whose one field's type wraps a named type `levels` times.
std::string DeepSchemaJSON(int levels) {
  std::string type = R"({"type":"named","name":"Int"})";
  for (int i = 0; i < levels; ++i) type = R"({"type":"nullable","underlying_type":)" + type + "}";
  return R"({"scalar_types":{},"object_types":{"T":{"fields":{"f":{"type":)" + type +
         R"(}}}},"collections":[],"functions":[],"procedures":[]})";
}

// The comments after the link's last line, before the next document or at
// the end of the file, come back after a refresh.
TEST(UpdateConnectorLink, CommentsAfterTheLinkStay) {
  FakeConnector conn;
  LinkProject p(kSubgraph);
  WriteAll("app/.env", "APP_MYPG_WRITE_URL=" + conn.url() + "\nAPP_MYPG_AUTHORIZATION_HEADER=x\n");
  const std::string path = "app/metadata/mypg.vqd";
  // A comment, a blank line and an indented comment after the link's last key must come back
  // unchanged.
  const std::string notes = "# refreshed by hand last time\n\n  # indented note\n";
  // Runs once with a document after the notes and once with the notes at the end of the file. Each
  // run writes the file again with the empty schema first.
  for (const std::string& after : {kAfter, std::string()}) {
    WriteAll(path, kBefore + "---\n" + LinkDoc(kRWUrls, kEmptySchema) + notes + after);
    ASSERT_FALSE(UpdateConnectorLink(UpdateOpts(p)));
    EXPECT_EQ(ReadAll(path), kBefore + "---\n" + LinkDoc(kRWUrls, kFetchedSchema) + notes + after);
  }
}

// Failures leave the file as it was.
TEST(UpdateConnectorLink, Failures) {
  // Fetch and parse errors carry this prefix. The read-back and missing-link errors do not.
  const std::string wrap = "Unable to retrieve schema for DataConnectorLink \"mypg\" in Subgraph config "
                           "\"app/subgraph.yaml\": ";
  struct Case {
    std::string name;
    // By default the header variable is set, so the request itself can run. Cases clear it with an
    // empty env.
    std::string env = "APP_MYPG_AUTHORIZATION_HEADER=x\n";
    std::function<void(FakeConnector&, UpdateConnectorLinkOpts&)> change;
    std::string wantErr;  // a prefix
  };
  // The explicit EnvVars case answers 500, which shows the header was resolved and the schema
  // request went out. The hanging case relies on the 200 ms limit to end the request.
  const Case cases[] = {
      {.name = "a missing header variable",
       .env = "",
       .wantErr = wrap + "Header \"Authorization\" does not have a value: No env var provided for key "
                         "\"APP_MYPG_AUTHORIZATION_HEADER\""},
      {.name = "the variable given explicitly",
       .env = "",
       .change = [](FakeConnector& c, UpdateConnectorLinkOpts& o) {
         o.EnvVars["APP_MYPG_AUTHORIZATION_HEADER"] = "x";
         c.schemaStatus = 500;
       },
       .wantErr = wrap + "Failed to fetch schema with status code: 500"},
      {.name = "schema answering 500",
       .change = [](FakeConnector& c, UpdateConnectorLinkOpts&) { c.schemaStatus = 500; },
       .wantErr = wrap + "Failed to fetch schema with status code: 500"},
      {.name = "schema answering 500 with a body that breaks off",
       .change =
           [](FakeConnector& c, UpdateConnectorLinkOpts&) {
             c.schemaStatus = 500;
             c.schemaBreaksOff = true;
           },
       .wantErr = wrap + "Error reading schema resp body: transfer closed with 95 bytes remaining to read"},
      {.name = "schema not JSON",
       .change = [](FakeConnector& c, UpdateConnectorLinkOpts&) { c.schemaBody = "<html>"; },
       .wantErr = wrap + "Error parsing fetched schema: "},
      {.name = "capabilities of the wrong form",
       .change = [](FakeConnector& c, UpdateConnectorLinkOpts&) { c.capabilitiesBody = R"({"capabilities":[]})"; },
       .wantErr = wrap + "Error parsing fetched capabilities: "},
      {.name = "a connector that never answers",
       .change =
           [](FakeConnector& c, UpdateConnectorLinkOpts& o) {
             c.Hang();
             o.RequestTimeout = std::chrono::milliseconds(200);
           },
       .wantErr = wrap + "Error fetching schema: "},
      {.name = "a schema nested deeper than the link's reader takes",
       .change = [](FakeConnector& c, UpdateConnectorLinkOpts&) { c.schemaBody = DeepSchemaJSON(900); },
       .wantErr = "Error writing vqd config for app/metadata/mypg.vqd: the new content would not read back: "},
      {.name = "no such link",
       .change = [](FakeConnector&, UpdateConnectorLinkOpts& o) { o.Name = "other"; },
       .wantErr = "Unable to find DataConnectorLink \"other\" in Subgraph config \"app/subgraph.yaml\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnector conn;
    LinkProject p(kSubgraph);
    // The write URL always points at this case's fake connector, added after the case's own env
    // lines.
    WriteAll("app/.env", c.env + "APP_MYPG_WRITE_URL=" + conn.url() + "\n");
    const std::string text = LinkDoc(kRWUrls, kEmptySchema);
    WriteAll("app/metadata/mypg.vqd", text);
    UpdateConnectorLinkOpts opts = UpdateOpts(p);
    if (c.change) c.change(conn, opts);
    Err err = UpdateConnectorLink(opts);
    // A hung handler is released as soon as the call returns, before the checks that could end the
    // turn early.
    conn.Release();
    ASSERT_TRUE(err);
    // Only the case's prefix is compared, because the trailing reasons come from the HTTP and JSON
    // libraries.
    EXPECT_EQ(err.Message().substr(0, c.wantErr.size()), c.wantErr) << err.Message();
    EXPECT_EQ(ReadAll("app/metadata/mypg.vqd"), text);
  }
  // Pins the default limit each request gets when RequestTimeout is left alone.
  EXPECT_EQ(kConnectorRequestTimeout, std::chrono::seconds(10));
}

// At the trace level the exchange is logged with the Authorization value
// redacted.
TEST(UpdateConnectorLink, TraceLogHidesTheToken) {
  FakeConnector conn;
  LinkProject p(kSubgraph);
  WriteAll("app/.env", "APP_MYPG_AUTHORIZATION_HEADER=\"Bearer tok-7f3a\"\nAPP_MYPG_WRITE_URL=" + conn.url() + "\n");
  WriteAll("app/metadata/mypg.vqd", LinkDoc(kRWUrls, kEmptySchema));
  ASSERT_FALSE(UpdateConnectorLink(UpdateOpts(p, log::Level::Trace)));
  // The connector still receives the real header value. Only the logged copy is masked.
  EXPECT_EQ(conn.Header("Authorization"), "Bearer tok-7f3a");
  std::string logged = p.Raw();
  EXPECT_NE(logged.find("HTTP request"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[REDACTED]"), std::string::npos) << logged;
  // The token text must appear in no field of any record, not only in the messages.
  EXPECT_EQ(logged.find("tok-7f3a"), std::string::npos) << logged;
}

}  // namespace
}  // namespace qox::linkwriter::connector_link_test
