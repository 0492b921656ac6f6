// `connector introspect`, `connector plugin` and `connector setenv` as
// processes: a fake docker first on PATH that records each call's argument
// vector and environment, and whose `compose run` starts a loopback connector
// (answering from fixtures) on the published port; `rm` stops it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/archives.h"
#include "tests/support/fake_collector.h"
#include "tests/support/fake_docker.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::introspect_test {
namespace {

const char* kSchemaJSON =
    R"({"scalar_types":{},"object_types":{},"collections":[{"name":"users","arguments":{},"type":"users",)"
    R"("uniqueness_constraints":{},"foreign_keys":{}}],"functions":[],"procedures":[]})";
const char* kCapabilitiesJSON = R"({"version":"0.1.6","capabilities":{"query":{},"mutation":{}}})";

const char* kEmptySchema =
    "  schema:\n"
    "    version: v0.1\n"
    "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
    "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n";

std::string EmptySchemaLinkDoc(const std::string& name) {
  return "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: " + name +
         "\n  url:\n    readWriteUrls:\n      read:\n        valueFromEnv: APP_MYDB_READ_URL\n"
         "      write:\n        valueFromEnv: APP_MYDB_WRITE_URL\n" +
         kEmptySchema;
}

// name -> value of "NAME=value" lines.
std::map<std::string, std::string> EnvOf(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ConnectorLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_LOCAL_DEV_HOST"] = "127.0.0.1";
    box.env["TRELVO_QOX_PAT"] = "tok-secret";
    box.env.merge(collector.Env());
    WriteProgram(tools.path() / "bin", "docker", kFakeComposeDocker);
    box.path_prefix.push_back(tools.path() / "bin");
    fs::create_directories(tools.path() / "docker");
    box.env["FAKE_DOCKER_DIR"] = (tools.path() / "docker").string();
    box.env["FAKE_CONNECTOR"] = QOX_TEST_FAKE_CONNECTOR;
    box.env["FAKE_FIXTURES"] = (tools.path() / "fixtures").string();
    WriteAll(tools.path() / "fixtures" / "schema.json", kSchemaJSON);
    WriteAll(tools.path() / "fixtures" / "capabilities.json", kCapabilitiesJSON);
    box.env["UPDATE_RECORD"] = (tools.path() / "update").string();

    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile(".trelvo/context.yaml",
                  "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                  "      subgraph: ../app/subgraph.yaml\n      localEnvFile: ../.env\n");
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths:\n    - metadata\n  connectors:\n    - path: connector/mydb/connector.yaml\n");
    box.WriteFile(".env",
                  "APP_MYDB_READ_URL=http://127.0.0.1:8080\nAPP_MYDB_WRITE_URL=http://127.0.0.1:8080\n"
                  "APP_MYDB_CONNECTION_URI=\"postgres://u:pa ss@db/x\"\nAPP_MYDB_LOG=from-connector\n");
    box.WriteFile("app/connector/mydb/connector.yaml",
                  "kind: Connector\nversion: v2\ndefinition:\n  name: mydb\n  subgraph: app\n"
                  "  source: trelvo/postgres:v1.4.2\n  context: .\n  envMapping:\n"
                  "    CONNECTION_URI:\n      fromEnv: APP_MYDB_CONNECTION_URI\n"
                  "    TRELVO_PLUGIN_LOG_LEVEL:\n      fromEnv: APP_MYDB_LOG\n");
    box.WriteFile("app/connector/mydb/compose.yaml", "services: {}\n");
    Metadata("commands:\n  update: env > \"$UPDATE_RECORD.env\"; echo ran >> \"$UPDATE_RECORD.count\"\n");
    box.WriteFile("app/metadata/mydb.vqd", EmptySchemaLinkDoc("other") + "---\n" + EmptySchemaLinkDoc("mydb"));
    box.WriteFile("app/metadata/models.vqd", "kind: Model\nversion: v1\ndefinition:\n  name: Keep\n");
  }
  void Metadata(const std::string& text) {
    box.WriteFile("app/connector/mydb/.trelvo-connector/connector-metadata.yaml",
                  "packagingDefinition:\n  type: ManagedDockerBuild\n" + text);
  }
  // The argument vectors docker got, in order.
  std::vector<std::vector<std::string>> DockerCalls() const {
    std::vector<std::vector<std::string>> calls;
    for (int i = 0; fs::exists(tools.path() / "docker" / ("call" + std::to_string(i) + ".args")); ++i) {
      calls.push_back(OutputLines(ReadAll(tools.path() / "docker" / ("call" + std::to_string(i) + ".args"))));
    }
    return calls;
  }
  std::map<std::string, std::string> DockerEnv(int i) const {
    return EnvOf(ReadAll(tools.path() / "docker" / ("call" + std::to_string(i) + ".env")));
  }
  std::string Hints(const std::string& err) const {
    std::string out;
    for (const std::string& l : OutputLines(err)) {
      if (l.starts_with("HINT ")) out += l + "\n";
    }
    return out;
  }

  TempDir tools;
  FakeCollector collector;
  Sandbox box;
};

TEST_F(ConnectorLocal, IntrospectRunsToolingRefreshesTheLinkAndRemovesTheContainer) {
  const std::string other = box.ReadFile("app/metadata/models.vqd");
  RunResult r = box.Run({"connector", "introspect", "mydb", "--subgraph", "./app/subgraph.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The update command ran once with the tooling variables; connector
  // variables win over tooling ones.
  EXPECT_EQ(ReadAll(tools.path() / "update.count"), "ran\n");
  auto env = EnvOf(ReadAll(tools.path() / "update.env"));
  const std::string connectorDir = box.At("app/connector/mydb").string();
  EXPECT_EQ(env["TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH"], connectorDir);
  EXPECT_EQ(env["TRELVO_PLUGIN_QOX_PAT"], "tok-secret");
  EXPECT_EQ(env["TRELVO_PLUGIN_LOG_LEVEL"], "from-connector");
  EXPECT_EQ(env["TRELVO_PLUGIN_DISABLE_TELEMETRY"], "false");
  EXPECT_EQ(env["TRELVO_PLUGIN_INSTANCE_ID"].size(), 36u);
  EXPECT_EQ(env["TRELVO_PLUGIN_EXECUTION_ID"].size(), 36u);
  EXPECT_EQ(env["CONNECTION_URI"], "postgres://u:pa ss@db/x");

  // docker: the compose run as an argument vector with names only, values in
  // its environment; then the removal of the container it printed.
  auto calls = DockerCalls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& up = calls[0];
  ASSERT_GE(up.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(up.begin(), up.begin() + 6),
            (std::vector<std::string>{"compose", "-f", connectorDir + "/compose.yaml", "run", "-Td", "--publish"}));
  EXPECT_TRUE(up[6].ends_with(":8080")) << up[6];
  EXPECT_EQ(up[7], "--build");
  EXPECT_EQ(up.back(), "app_mydb");
  for (const std::string& a : up) EXPECT_EQ(a.find("pa ss"), std::string::npos) << a;
  EXPECT_NE(std::find(up.begin(), up.end(), "APP_MYDB_CONNECTION_URI"), up.end());
  EXPECT_EQ(DockerEnv(0)["APP_MYDB_CONNECTION_URI"], "postgres://u:pa ss@db/x");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"rm", "cid-1234", "--force"}));
  EXPECT_FALSE(fs::exists(tools.path() / "docker" / "container.pid"));

  // Only the link's schema changed.
  const std::string vqd = box.ReadFile("app/metadata/mydb.vqd");
  EXPECT_TRUE(vqd.starts_with(EmptySchemaLinkDoc("other") + "---\n")) << vqd;
  EXPECT_NE(vqd.find("name: users"), std::string::npos) << vqd;
  EXPECT_EQ(box.ReadFile("app/metadata/models.vqd"), other);
  EXPECT_EQ(r.err.find("tok-secret"), std::string::npos);
  EXPECT_EQ(r.err.find("pa ss"), std::string::npos);
  EXPECT_EQ(Hints(r.err),
            "HINT Add all Models from the DataConnectorLink schema: qox model add mydb \"*\" --subgraph ./app/subgraph.yaml\n"
            "HINT Add all Commands from the DataConnectorLink schema: qox command add mydb \"*\" --subgraph "
            "./app/subgraph.yaml\n"
            "HINT Add all Relationships from the DataConnectorLink schema: qox relationship add mydb \"*\" --subgraph "
            "./app/subgraph.yaml\n");

  // Again: already up to date, the file unchanged.
  RunResult again = box.Run({"connector", "introspect", "mydb", "--subgraph", "./app/subgraph.yaml"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(Messages(again.err).find("DataConnectorLink schema already upto date\n"), std::string::npos);
  EXPECT_EQ(box.ReadFile("app/metadata/mydb.vqd"), vqd);
}

// Docker Compose fails and prints its environment, which holds the env
// file's values: in the log and the usage event, the secrets among them are
// hidden whatever the names people give them, and ordinary values stay
// readable.
TEST_F(ConnectorLocal, SecretsAChildPrintsStayOutOfTheLogAndTheUsageEvent) {
  const std::map<std::string, std::string> secrets = {
      {"DB_PASS", "Kq8-pass-1"},
      {"PGPASSWORD", "pg-pw-2"},
      {"MYSQL_PWD", "my-pw-3"},
      {"PASSPHRASE", "correct horse 4"},
      {"GITHUB_PAT", "ghp_5eCr3t"},
      {"SESSION_COOKIE", "sid-9f8e7d"},
      {"APP_MYDB_UPSTREAM", "eyJhbGciOi.J9.sig"},      // after "Bearer "
      {"APP_MYDB_MIRROR", "a2F2cmVsOnMzY3IzdC01"},     // after "Basic ": kavrel:s3cr3t-5
      {"APP_MYDB_CONNECTION_URI", "p#ss@w0rd-6"},      // in the URI
  };
  box.WriteFile(".env",
                "APP_MYDB_READ_URL=http://127.0.0.1:8080\nAPP_MYDB_WRITE_URL=http://127.0.0.1:8080\n"
                "APP_MYDB_CONNECTION_URI=\"postgresql://kavrel:p#ss@w0rd-6@db.internal:5432/app\"\n"
                "DB_PASS=Kq8-pass-1\nPGPASSWORD=pg-pw-2\nMYSQL_PWD=my-pw-3\nPASSPHRASE=\"correct horse 4\"\n"
                "GITHUB_PAT=ghp_5eCr3t\nSESSION_COOKIE=sid-9f8e7d\n"
                "APP_MYDB_UPSTREAM=Bearer eyJhbGciOi.J9.sig\nAPP_MYDB_MIRROR=Basic a2F2cmVsOnMzY3IzdC01\n"
                "ENVIRONMENT=production\nDB_HOST=db.internal\nAUTHOR=Ada Lovelace\nMONKEY=bananas-galore\n");
  box.env["FAKE_COMPOSE_FAIL"] = "1";
  RunResult r = box.Run({"connector", "introspect", "mydb", "--log-level", "debug"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("GITHUB_PAT=ghp_5eCr3t"), std::string::npos) << r.out;  // the user's own terminal
  EXPECT_NE(LevelOf(r.err, "Executing the command"), "") << r.err;

  const auto payload = collector.OnlyPayload();
  ASSERT_TRUE(payload.is_object()) << payload;
  const std::string context = payload.value("error-context", "");
  ASSERT_NE(context.find("compose went wrong in:\n"), std::string::npos) << context;
  for (const std::string shown : {"APP_MYDB_CONNECTION_URI=postgresql://kavrel:[REDACTED]@db.internal:5432/app",
                                   "APP_MYDB_UPSTREAM=Bearer [REDACTED]", "APP_MYDB_MIRROR=Basic [REDACTED]",
                                   "DB_PASS=[REDACTED]", "PASSPHRASE=[REDACTED]", "ENVIRONMENT=production",
                                   "DB_HOST=db.internal", "AUTHOR=Ada Lovelace", "MONKEY=bananas-galore"}) {
    EXPECT_NE(context.find(shown + "\n"), std::string::npos) << shown << " in " << context;
  }
  const std::string event = collector.Events()[0].dump();
  for (const auto& [name, secret] : secrets) {
    EXPECT_EQ(event.find(secret), std::string::npos) << name << " in " << context;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << name << " in " << r.err;
  }
}

// The secrets of qox's own environment, which docker inherits and prints,
// are hidden like those of the env file; and the output is redacted before
// the usage event keeps its last 64 KiB, so a secret cut there sends no
// part of itself.
TEST_F(ConnectorLocal, SecretsOfTheEnvironmentAndOfACutOutputStayOutOfTheUsageEvent) {
  const std::map<std::string, std::string> secrets = {
      {"GITHUB_PAT", "ghp_envpat-4411"},
      {"PGPASSWORD", "pg-env-4412"},
      {"AWS_SECRET_ACCESS_KEY", "wJalr/env+4413"},
      {"GITHUB_TOKEN", "ghs_cut0123456789ZqTail7"},
  };
  for (const auto& [name, value] : secrets) box.env[name] = value;
  box.env["TOKEN_TTL"] = "86400";
  box.env["FAKE_COMPOSE_FAIL"] = "1";
  // The last 64 KiB start ten bytes before the dots: in the token's value.
  box.env["FAKE_COMPOSE_TAIL"] = std::to_string(64 * 1024 - 10);
  RunResult r = box.Run({"connector", "introspect", "mydb"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto payload = collector.OnlyPayload();
  ASSERT_TRUE(payload.is_object()) << payload;
  const std::string context = payload.value("error-context", "");
  EXPECT_EQ(context.size(), 64u * 1024) << context.substr(0, 200);
  const std::string event = collector.Events()[0].dump();
  for (const auto& [name, secret] : secrets) {
    EXPECT_FALSE(Has(event, secret)) << name;
    EXPECT_FALSE(Has(r.err, secret)) << name;
  }
  EXPECT_FALSE(Has(event, "ZqTail7")) << context.substr(0, 200);

  // Without the cut, each shows as hidden, and an ordinary setting stays.
  box.env.erase("FAKE_COMPOSE_TAIL");
  RunResult whole = box.Run({"connector", "introspect", "mydb"});
  EXPECT_EQ(whole.status, 1) << whole.err;
  const auto events = collector.Events();
  ASSERT_EQ(events.size(), 2u);
  const std::string shown = events[1]["payload"].value("error-context", "");
  for (const auto& [name, secret] : secrets) EXPECT_TRUE(Has(shown, name + "=[REDACTED]\n")) << name << " in " << shown;
  EXPECT_TRUE(Has(shown, "TOKEN_TTL=86400\n")) << shown;
}

// The id docker printed is the one removed, also when a secret's value of
// the environment occurs in it (the usage event's copy of the output shows
// that part as hidden).
TEST_F(ConnectorLocal, RemovesTheContainerDockerNamedWhateverSecretsItHolds) {
  box.env["PGPASSWORD"] = "ffee00c0ff";
  box.env["FAKE_CONTAINER_ID"] = "c0ffee00c0ffee00";
  RunResult r = box.Run({"connector", "introspect", "mydb"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = DockerCalls();
  ASSERT_EQ(calls.size(), 2u) << r.err;
  EXPECT_EQ(calls[1], (std::vector<std::string>{"rm", "c0ffee00c0ffee00", "--force"}));
  EXPECT_FALSE(fs::exists(tools.path() / "docker" / "container.pid"));
}

TEST_F(ConnectorLocal, InterruptedIntrospectStillRemovesTheContainer) {
  const fs::path polled = tools.path() / "polled";
  box.env["FAKE_CONNECTOR_UNHEALTHY"] = polled.string();
  RunResult r = box.RunWhile({"connector", "introspect", "mydb"}, [&](pid_t qox) {
    // The container is up and qox waits for it to become healthy.
    for (int i = 0; i < 2000 && !fs::exists(polled); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-qox, SIGINT);  // the terminal interrupts the whole foreground group
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Process interrupted. Terminating gracefully..."), std::string::npos) << r.err;
  auto calls = DockerCalls();
  ASSERT_EQ(calls.size(), 2u) << r.err;
  EXPECT_EQ(calls[0][0], "compose");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"rm", "cid-1234", "--force"}));
  EXPECT_FALSE(fs::exists(tools.path() / "docker" / "container.pid"));
  EXPECT_EQ(LevelOf(r.err, "Error tearing down docker container"), "") << r.err;
}

TEST_F(ConnectorLocal, SecondInterruptOnATerminalDoesNotCutTheRemovalShort) {
  box.env["FAKE_CONNECTOR_UNHEALTHY"] = (tools.path() / "polled").string();
  box.env["FAKE_RM_SLOW"] = "1";
  PtyResult r = RunInPty(box, {"connector", "introspect", "mydb"},
                         {{"Waiting for the Connector service to be healthy...", "\x03"}, {"removing cid-1234", "\x03"}});
  EXPECT_EQ(r.status, 1) << r.output;
  auto calls = DockerCalls();
  ASSERT_EQ(calls.size(), 2u) << r.output;
  EXPECT_EQ(calls[1], (std::vector<std::string>{"rm", "cid-1234", "--force"}));
  EXPECT_FALSE(fs::exists(tools.path() / "docker" / "container.pid")) << r.output;
}

TEST_F(ConnectorLocal, LogLinesOnATerminalNeverFollowASpinnerFrame) {
  // The spinner turns while the update command runs; the lines after it are
  // written while a frame is shown.
  Metadata("commands:\n  update: sleep 0.3\n");
  PtyResult r = RunInPty(box, {"connector", "introspect", "mydb"}, {});
  ASSERT_EQ(r.status, 0) << r.output;
  bool logged = false;
  std::string framed;  // lines that show a frame: braille patterns, U+2800..U+28FF
  for (const std::string& line : ScreenLines(r.output)) {
    logged = logged || line.find("INF Starting Connector's docker container") != std::string::npos;
    for (const char* glyph : {"\xE2\xA0", "\xE2\xA1", "\xE2\xA2", "\xE2\xA3"}) {
      if (line.find(glyph) != std::string::npos) {
        framed += line + "\n";
        break;
      }
    }
  }
  EXPECT_TRUE(logged) << r.output;
  EXPECT_EQ(framed, "");
}

TEST_F(ConnectorLocal, IntrospectVariants) {
  // --connector alone: the tooling only, no docker, no hints.
  RunResult alone = box.Run({"connector", "introspect", "--connector", "app/connector/mydb/connector.yaml"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(ReadAll(tools.path() / "update.count"), "ran\n");
  EXPECT_TRUE(DockerCalls().empty());
  EXPECT_EQ(Hints(alone.err), "");

  // A failing removal is a warning.
  box.env["FAKE_RM_FAIL"] = "1";
  RunResult rmFails = box.Run({"connector", "introspect", "mydb", "--ci", "--subgraph", "app/subgraph.yaml",
                               "--env-file", ".env"});
  ASSERT_EQ(rmFails.status, 0) << rmFails.err;
  EXPECT_EQ(LevelOf(rmFails.err, "Error tearing down docker container"), "warn") << rmFails.err;
  box.env.erase("FAKE_RM_FAIL");

  // No update command: the info line, the link still refreshed.
  Metadata("");
  box.WriteFile("app/metadata/mydb.vqd", EmptySchemaLinkDoc("mydb"));
  RunResult noUpdate = box.Run({"connector", "introspect", "mydb"});
  ASSERT_EQ(noUpdate.status, 0) << noUpdate.err;
  EXPECT_EQ(LevelOf(noUpdate.err, "Connector does not have a datasource to introspect"), "info");
  EXPECT_NE(box.ReadFile("app/metadata/mydb.vqd").find("name: users"), std::string::npos);
  EXPECT_EQ(ReadAll(tools.path() / "update.count"), "ran\nran\n");  // not run a third time
}

TEST_F(ConnectorLocal, FailingUpdateCommand) {
  Metadata("commands:\n  update: echo 'cannot reach the database' >&2; exit 4\n");
  RunResult r = box.Run({"connector", "introspect", "mydb"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot reach the database"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("introspect failed with error: exit status 4"), std::string::npos) << r.err;
  EXPECT_TRUE(DockerCalls().empty());
  auto payload = collector.OnlyPayload();
  ASSERT_FALSE(payload.is_null());
  EXPECT_EQ(payload["hub-connector"], "trelvo/postgres:v1.4.2");
  EXPECT_EQ(payload["error-context"], "cannot reach the database\n");
}

TEST_F(ConnectorLocal, DockerizedUpdateAndDockerPlugin) {
  Metadata("commands:\n  update:\n    type: Dockerized\n    dockerImage: ghcr.io/x/pg:v1\n"
           "    commandArgs: [update, --all]\n"
           "cliPlugin:\n  type: Docker\n  dockerImage: ghcr.io/x/plugin:v2\n");
  RunResult r = box.Run({"connector", "introspect", "--connector", "app/connector/mydb/connector.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult p = box.Run({"connector", "plugin", "--connector", "app/connector/mydb/connector.yaml", "--", "update",
                         "--dry-run", "a b"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "plugin ran\n");

  const std::string dir = box.At("app/connector/mydb").string();
  auto expected = [&](const std::string& image, std::vector<std::string> rest) {
    std::vector<std::string> v = {"run", "--rm"};
    for (const char* n : {"TRELVO_PLUGIN_DISABLE_TELEMETRY", "TRELVO_PLUGIN_INSTANCE_ID", "TRELVO_PLUGIN_EXECUTION_ID",
                          "TRELVO_PLUGIN_LOG_LEVEL", "TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH=/etc/connector",
                          "TRELVO_PLUGIN_QOX_PAT", "CONNECTION_URI"}) {
      v.push_back("-e");
      v.push_back(n);
    }
    for (const std::string& a : {std::string("-v"), dir + ":/etc/connector", std::string("--add-host"),
                                 std::string("127.0.0.1=host-gateway"), image}) {
      v.push_back(a);
    }
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  auto calls = DockerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], expected("ghcr.io/x/pg:v1", {"update", "--all"}));
  EXPECT_EQ(calls[1], expected("ghcr.io/x/plugin:v2", {"update", "--dry-run", "a b"}));
  auto env = DockerEnv(1);
  EXPECT_EQ(env["TRELVO_PLUGIN_QOX_PAT"], "tok-secret");
  EXPECT_EQ(env["TRELVO_PLUGIN_LOG_LEVEL"], "from-connector");
  EXPECT_EQ(env["CONNECTION_URI"], "postgres://u:pa ss@db/x");
}

TEST_F(ConnectorLocal, PluginAndSetenvArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"connector", "plugin", "--connector", "c.yaml", "update"},
       "Unknown args. All args to the plugin must be specified after \"--\"."},
      {{"connector", "setenv", "--connector", "c.yaml", "npm", "a%sb", "--", "run"},
       "Unknown args \"npm\", \"a%sb\". The command to run must be specified after \"--\"."},
      {{"connector", "plugin", "--", "x"}, "required flag(s) \"connector\" not set"},
  };
  for (const Case& c : cases) {
    RunResult r = box.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(Messages(r.err).find(c.want), std::string::npos) << r.err;
  }

  // Without a token: the login error before any file is read.
  box.env.erase("TRELVO_QOX_PAT");
  RunResult noLogin = box.Run({"connector", "plugin", "--connector", "missing.yaml", "--", "x"});
  EXPECT_EQ(noLogin.status, 1);
  EXPECT_NE(noLogin.err.find("Not logged in. Run `qox auth login` to log in to Trelvo QOX"), std::string::npos)
      << noLogin.err;

  // setenv needs no login; the mapped value, and a word with blanks whole.
  RunResult env = box.Run({"connector", "setenv", "--connector", "app/connector/mydb/connector.yaml", "--", "sh", "-c",
                           "printenv CONNECTION_URI; printf '[%s]\\n' \"$0\"", "two words"});
  ASSERT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "postgres://u:pa ss@db/x\n[two words]\n");
}

// The command's words read as a command line in both places it is shown: a
// secret option's value given as the next word, and a header after -H, are
// hidden in the "Executing the command" line and the usage event's
// "plugin-command".
TEST_F(ConnectorLocal, SecretOptionValuesAreHiddenInTheCommandLine) {
  RunResult r = box.Run({"connector", "setenv", "--connector", "app/connector/mydb/connector.yaml", "--log-level",
                         "debug", "--", "sh", "-c", "exit 3", "sh", "--token", "tk-Arg1", "--password", "pw-Arg2",
                         "--api-key", "ak-Arg3", "-H", "Authorization: Bearer bt-Arg4", "-H", "X-Api-Key: hk-Arg5 hk-Arg6",
                         "--name", "app"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string shown =
      "sh -c exit 3 sh --token [REDACTED] --password [REDACTED] --api-key [REDACTED] "
      "-H Authorization: Bearer [REDACTED] -H X-Api-Key: [REDACTED] --name app";
  std::string logged;
  for (const std::string& l : OutputLines(r.err)) {
    auto j = nlohmann::json::parse(l, nullptr, false);
    if (j.is_object() && j.value("message", "") == "Executing the command") logged = j.value("Command", "");
  }
  EXPECT_EQ(logged, shown) << r.err;
  nlohmann::json payload = collector.OnlyPayload();
  ASSERT_TRUE(payload.is_object()) << payload;
  EXPECT_EQ(payload.value("plugin-command", ""), shown);
  for (const std::string& sent : {r.err, payload.dump()}) {
    EXPECT_EQ(sent.find("-Arg"), std::string::npos) << sent;
  }
}

TEST_F(ConnectorLocal, BinaryPluginInstalledOnFirstUse) {
  // The plugin prints its arguments and the first PATH entry; "fail" exits 3.
  const std::string archive = MakeTarGz(
      {{"trelvo-mytool",
        "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho \"${PATH%%:*}\"\n"
        "[ \"$TRELVO_PLUGIN_QOX_PAT\" = tok-secret ] && echo pat-given\n[ \"$1\" = fail ] && exit 3\nexit 0\n",
        0755}});
  FakeServer server;
  server.server().Get("/mytool.tgz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/octet-stream");
  });
  server.Start();
  const fs::path index = tools.path() / "index.git", seed = tools.path() / "seed";
  Git(tools.path(), tools.path(), {"init", "-q", "--bare", "-b", "master", index.string()});
  Git(tools.path(), tools.path(), {"clone", "-q", index.string(), seed.string()});
  Git(tools.path(), seed, {"checkout", "-q", "-b", "master"});
  WriteAll(seed / "plugins" / "mytool.yaml",
           "name: mytool\nversion: 1.0.0\nshortDescription: tool\nplatforms:\n  - uri: " + server.url("/mytool.tgz") +
               "\n    sha256: " + Sha256Hex(archive) +
               "\n    files:\n      - from: trelvo-mytool\n        to: .\n    selector: linux-amd64\n"
               "    bin: trelvo-mytool\n");
  Git(tools.path(), seed, {"add", "-A"});
  Git(tools.path(), seed, {"commit", "-q", "-m", "index"});
  Git(tools.path(), seed, {"push", "-q", "origin", "master"});
  box.env["TRELVO_QOX_PLUGIN_INDEX_URL"] = "file://" + index.string();
  Metadata("cliPlugin:\n  type: Binary\n  name: mytool\n  version: 1.0.0\n");

  const std::string store = (box.home() / ".qox" / "plugins" / "store" / "mytool" / "1.0.0").string();
  RunResult r = box.Run({"connector", "plugin", "--connector", "app/connector/mydb/connector.yaml", "--", "gen",
                         "two words", "$HOME"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[gen]\n[two words]\n[$HOME]\n" + store + "\npat-given\n");

  RunResult failed = box.Run({"connector", "plugin", "--connector", "app/connector/mydb/connector.yaml", "--", "fail"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(Messages(failed.err).find("Failed to run command: exit status 3"), std::string::npos) << failed.err;
  auto events = collector.Events();
  ASSERT_FALSE(events.empty());
  auto payload = events.back()["payload"];
  EXPECT_EQ(payload["plugin-command"], "trelvo-mytool fail");
  EXPECT_NE(payload["error-context"].get<std::string>().find("[fail]"), std::string::npos);
  EXPECT_EQ(payload.dump().find("tok-secret"), std::string::npos) << payload.dump();
}

}  // namespace
}  // namespace qox::testing::introspect_test
