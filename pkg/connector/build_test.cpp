/*
 * Tests the cloud build steps: the build-context archive (its entries, .qoxignore handling,
 * refused contexts and stable hash), the package size limit, and per-region deployment
 * configurations with reserved names and the defaulted service token. They also cover the
 * deployment poll against a fake control plane and the printing of a build's result in each
 * format. Files go into a temporary working directory, from which the relative config paths
 * resolve. The poll tests pass a wait callback, so no real sleep happens and each wait can be
 * counted.
 */
#include "pkg/connector/build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <sstream>

#include "pkg/connector/build_internal.h"
#include "pkg/gql/client.h"
#include "pkg/gql/codec.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/logger.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"
#include "tests/support/archives.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/project_dir.h"

namespace qox::connector::build_test {
namespace {

using testing::CannedResponse;
using testing::FakeControlPlane;
using testing::WorkingTempDir;

// Sets both access and modification time to t. The archive keeps modification times, so fixing
// them makes the hash repeatable.
void SetMTime(const std::string& path, time_t t) {
  struct utimbuf times {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST(BuildContext, EntriesIgnoreFileAndStableHash) {
  WorkingTempDir dir;
  // As `connector init` leaves a connector directory.
  dir.Write("c/connector.yaml", "kind: Connector\n");
  dir.Write("c/compose.yaml", "services: {}\n");
  // A comment, a directory, a glob, a negation, a dotfile glob and a plain name; "!keep.tmp"
  // brings back one file that "*.tmp" excludes.
  dir.Write("c/.qoxignore", "# from the package\nlogs\n*.tmp\n!keep.tmp\n.env*\ncompose.yaml\n");
  dir.Write("c/.env", "A=1\n");
  dir.Write("c/.env.local", "A=2\n");
  dir.Write("c/b/z.txt", "z");
  dir.Write("c/b/a.txt", "a");
  dir.Write("c/a.tmp", "scratch");
  dir.Write("c/keep.tmp", "kept");
  // Lies under the excluded logs directory, so it never reaches the archive.
  dir.Write("c/logs/x/1.log", "log");
  // A hidden directory that is not excluded is archived like any other.
  dir.Write("c/.trelvo-connector/connector-metadata.yaml", "packagingDefinition: {}\n");
  // "B.txt" beside "b/" checks byte order: upper case sorts before lower case.
  dir.Write("c/B.txt", "upper");
  // An empty directory yields no entry, since only regular files are archived.
  testing::fs::create_directories(dir.At("c/empty"));
  // An excluded link and an excluded fifo are never looked at.
  testing::fs::create_symlink("/etc/passwd", dir.At("c/logs/link"));
  ASSERT_EQ(mkfifo(dir.At("c/logs/pipe").c_str(), 0600), 0);
  // Fixes the time of every file expected in the archive; the excluded ones never enter it.
  for (const char* f : {"connector.yaml", "b/z.txt", "b/a.txt", "keep.tmp", ".qoxignore", "B.txt",
                        ".trelvo-connector/connector-metadata.yaml"}) {
    SetMTime(dir.At(std::string("c/") + f), 1700000000);
  }

  std::ostringstream logs;
  // Debug level, so that the "ignoring" message for the fifo is captured.
  log::Logger logger = log::GetLogger(false, true, &logs).WithLevel(log::Level::Debug);
  auto tar = createBuildContextTar("c/connector.yaml", ".", logger);
  ASSERT_TRUE(tar) << tar.error().Message();
  // Names come in byte order within each directory, with .qoxignore itself included and the
  // excluded files and the empty directory absent.
  EXPECT_EQ(testing::TarGzNames(tar->Data), (std::vector<std::string>{".qoxignore", ".trelvo-connector/connector-metadata.yaml",
                                                          "B.txt", "b/a.txt", "b/z.txt", "connector.yaml",
                                                          "keep.tmp"}));
  EXPECT_NE(logs.str().find("ignoring c/logs/pipe"), std::string::npos) << logs.str();
  // SHA-256 is 32 bytes, so 64 hex digits.
  EXPECT_EQ(tar->SHA256.size(), 64u);

  // The same files give the same bytes; another modification time another hash.
  auto again = createBuildContextTar("c/connector.yaml", ".", logger);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->SHA256, tar->SHA256);
  EXPECT_EQ(again->Data, tar->Data);
  // One second later is enough to change the hash.
  SetMTime(dir.At("c/b/a.txt"), 1700000001);
  auto touched = createBuildContextTar("c/connector.yaml", ".", logger);
  ASSERT_TRUE(touched);
  EXPECT_NE(touched->SHA256, tar->SHA256);

  // Without a ".qoxignore" beside the config, everything is archived; one in
  // another context directory is only a file.
  dir.Write("d/connector.yaml", "");
  dir.Write("ctx/.qoxignore", "*\n");
  dir.Write("ctx/x", "x");
  // The context resolves against the config's directory, giving d/../ctx.
  auto other = createBuildContextTar("d/connector.yaml", "../ctx", logger);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(testing::TarGzNames(other->Data), (std::vector<std::string>{".qoxignore", "x"}));

  // An empty context still makes an archive.
  testing::fs::create_directories(dir.At("e"));
  // No config file exists here; only its directory is used.
  auto empty = createBuildContextTar("e/connector.yaml", ".", logger);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(testing::TarGzNames(empty->Data).empty());
}

TEST(BuildContext, RefusedContexts) {
  WorkingTempDir dir;
  log::Logger logger = log::GetLogger(false, true, nullptr);
  dir.Write("link/connector.yaml", "");
  dir.Write("outside/secret", "s");
  // A directory link that points outside the context must fail rather than be followed.
  testing::fs::create_directory_symlink(dir.At("outside"), dir.At("link/sub"));
  dir.Write("fifo/connector.yaml", "");
  testing::fs::create_directories(dir.At("fifo/d"));
  ASSERT_EQ(mkfifo(dir.At("fifo/d/pipe").c_str(), 0600), 0);
  dir.Write("badignore/connector.yaml", "");
  // An unterminated bracket expression.
  dir.Write("badignore/.qoxignore", "[x\n");
  dir.Write("lone/connector.yaml", "");
  // A negation with no pattern after it.
  dir.Write("lone/.qoxignore", "!\n");

  struct Case {
    std::string config, context, want;
  };
  for (const Case& c : {
           Case{"link/connector.yaml", ".",
                R"(unable to retrieve files in build directory: "sub" is not a regular file, exclude it in .qoxignore)"},
           Case{"fifo/connector.yaml", ".",
                R"(unable to retrieve files in build directory: "d/pipe" is not a regular file, exclude it in .qoxignore)"},
           Case{"link/connector.yaml", "missing",
                "unable to retrieve files in build directory: open link/missing: no such file or directory"},
           Case{"badignore/connector.yaml", ".", R"(unable to create pattern matcher: syntax error in pattern "[x")"},
           Case{"lone/connector.yaml", ".", R"(error reading .qoxignore: illegal exclusion pattern: "!")"},
       }) {
    auto tar = createBuildContextTar(c.config, c.context, logger);
    ASSERT_FALSE(tar) << c.config;
    EXPECT_EQ(tar.error().Message(), c.want);
  }
}

TEST(BuildContext, SizeLimit) {
  // The limit is inclusive: exactly 5000000 bytes passes, and one byte more fails.
  EXPECT_FALSE(checkPackageSize(5000000));
  Err over = checkPackageSize(5000001);
  ASSERT_TRUE(over);
  EXPECT_EQ(over.Message(), "package exceeded size limit of 5000000 bytes");
}

types::connector::Connector ConnectorDoc(const std::string& yamlText) {
  types::connector::Connector doc;
  Err err = types::UnmarshalYAML(yamlText, doc);
  EXPECT_FALSE(err) << err.Message();
  return doc;
}

std::string ConfigsJSON(const std::vector<gql::Connector_DeploymentConfiguration>& configs) {
  auto text = types::WriteJSON(gql::Slice<gql::Connector_DeploymentConfiguration>(configs));
  EXPECT_TRUE(text);
  // An empty string when encoding fails, which then fails the comparison.
  return text ? *text : "";
}

TEST(DeploymentConfiguration, RegionsServiceTokenAndReservedNames) {
  WorkingTempDir dir;
  // Both the connector's own envFile and the given env file define SRC_URI; the expected values
  // show that the given env file's value wins.
  dir.Write("c/.env.connector", "SRC_URI=from-own-file\n");
  // SRC_OTEL feeds a reserved name, and SRC_EU is read only by the eu region.
  dir.Write("cloud.env", "SRC_URI=from-env-file\nSRC_OTEL=otel\nSRC_EU=eu-only\n");
  const uuid::UUID file = uuid::UUID::Parse("6e5d4c3b-2a19-4807-b6a5-948372615049").value();
  std::ostringstream logs;
  log::Logger logger = log::GetLogger(false, true, &logs).WithLevel(log::Level::Debug);
  const std::string fileJSON = R"("build_context_file_id":"6e5d4c3b-2a19-4807-b6a5-948372615049")";

  struct Case {
    std::string name, doc, want;
    bool advice = false;
  };
  const std::string head = "kind: Connector\nversion: v2\ndefinition:\n  name: mydb\n  source: trelvo/postgres:v1\n"
                           "  context: .\n  envFile: .env.connector\n";
  for (const Case& c : {
           // Without regions, one configuration with null mode and region results. SRC_TOKEN is
           // set nowhere, so the token goes out as "" with advice logged. A region's mapping
           // overrides the connector's, and an empty region list gives no configuration at all.
           Case{"no mapping", head, "[{" + fileJSON + R"(,"environment_variables":{},"mode":null,"region":null}])"},
           Case{"reserved names dropped, token defaulted",
                head + "  envMapping:\n    URI: {fromEnv: SRC_URI}\n    OTEL_SERVICE_NAME: {fromEnv: SRC_OTEL}\n"
                       "    TRELVO_SERVICE_TOKEN_SECRET: {fromEnv: SRC_TOKEN}\n",
                "[{" + fileJSON +
                    R"(,"environment_variables":{"TRELVO_SERVICE_TOKEN_SECRET":"","URI":"from-env-file"},)"
                    R"("mode":null,"region":null}])",
                true},
           Case{"two regions",
                head + "  envMapping:\n    URI: {fromEnv: SRC_URI}\n  regionConfiguration:\n"
                       "    - region: eu\n      mode: ReadOnly\n      envMapping:\n        URI: {fromEnv: SRC_EU}\n"
                       "    - region: us\n",
                "[{" + fileJSON + R"(,"environment_variables":{"URI":"eu-only"},"mode":"ReadOnly","region":"eu"},)" +
                    "{" + fileJSON + R"(,"environment_variables":{"URI":"from-env-file"},"mode":null,"region":"us"}])"},
           Case{"no regions listed", head + "  regionConfiguration: []\n", "[]"},
       }) {
    // Logs are cleared per case, so the checks see only this case's messages.
    logs.str("");
    types::connector::Connector cloud = getCloudConnectorConfig(ConnectorDoc(c.doc), logger);
    // No --env values and one env file.
    auto configs = GetDeploymentConfiguration(dir.At("c/connector.yaml"), {}, {dir.At("cloud.env")}, logger, cloud, file);
    ASSERT_TRUE(configs) << c.name << ": " << configs.error().Message();
    EXPECT_EQ(ConfigsJSON(*configs), c.want) << c.name;
    // The token advice and the reserved-name message appear together, and only in the second case.
    EXPECT_EQ(logs.str().find("can be secured by setting a secret") != std::string::npos, c.advice) << logs.str();
    EXPECT_EQ(logs.str().find(R"(Ignoring environment variable \"SRC_OTEL\" that maps to \"OTEL_SERVICE_NAME\")") !=
                  std::string::npos,
              c.advice)
        << logs.str();
  }
}

class Deployment : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.Start();
    auto http = httpclient::PrepareZyvHttpClient("pat", "", false, 10, log::Logger());
    ASSERT_TRUE(http);
    // The GraphQL client posts to the fake control plane started just before.
    client = std::make_unique<gql::Client>(cp.URL() + "/v1/graphql", "POST", *http);
  }
  // Answers the polls with these deployment records ("null" for none), the
  // last one again once they run out.
  void Polls(std::vector<std::string> records) {
    // The counter is shared by copies of the handler, so successive requests see successive
    // records.
    auto n = std::make_shared<size_t>(0);
    cp.OnRequest("GetConnectorDeployment", [records, n](const testing::RecordedRequest&) {
      // Clamped at the last index: with three records, a fourth poll gets the third again.
      const std::string& r = records[std::min(*n, records.size() - 1)];
      ++*n;
      return CannedResponse::Data(R"({"connector_deployment_by_pk":)" + r + "}");
    });
  }
  // A deployment record with a fixed id and creation time; rest is appended raw and must start
  // with a comma.
  static std::string Record(const std::string& status, const std::string& rest = "") {
    return R"({"id":"d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d","created_at":"2024-03-05T14:07:00Z","status":")" + status +
           "\"" + rest + "}";
  }

  FakeControlPlane cp;
  std::unique_ptr<gql::Client> client;
  const uuid::UUID id = uuid::UUID::Parse("d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d").value();
};

TEST_F(Deployment, PollsUntilItEnds) {
  Polls({Record("deploy_pending"), Record("building"),
         Record("deploy_success", R"(,"url":"https://one","schema":{"version":"v0.1"})")});
  std::vector<std::chrono::seconds> waits;
  auto details = GetBuildDetailsWithRetry(runctx::Context(), *client, log::Logger(), id,
                                          [&](std::chrono::seconds s) { waits.push_back(s); });
  ASSERT_TRUE(details) << details.error().Message();
  // Waits fall only between looks: three looks give two waits, and none follows the success.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{kBuildPollInterval, kBuildPollInterval}));
  EXPECT_EQ(kBuildPollInterval, std::chrono::seconds(5));
  EXPECT_EQ(cp.Requests("GetConnectorDeployment").size(), 3u);
  EXPECT_EQ(cp.Requests("GetConnectorDeployment")[0].variables.dump(),
            R"({"deployment_id":"d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d"})");
  ASSERT_TRUE(details->BuildURL);
  EXPECT_EQ(details->BuildURL->Read, "https://one");
  // A single URL fills both read and write.
  EXPECT_EQ(details->BuildURL->Write, "https://one");
  EXPECT_EQ(details->BuildID, id);
  EXPECT_EQ(details->BuildCreationTime->RFC3339(), "2024-03-05T14:07:00Z");
  ASSERT_NE(details->Schema.Find("version"), nullptr);
}

TEST_F(Deployment, EndsAndAnswers) {
  struct Case {
    std::string record, wantErr, wantRead, wantWrite;
  };
  // When both url and urls come, urls wins.
  const std::string urls = R"(,"url":"https://single","urls":{"read":"https://r","write":"https://w"})";
  for (const Case& c : {
           Case{Record("deploy_success", urls), "", "https://r", "https://w"},
           Case{"null", "No ConnectorBuild associated with ID d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d."},
           Case{Record("deploy_failed"), R"(Failed to deploy ConnectorBuild with ID "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d")"},
           Case{Record("deploy_failed", R"(,"message":"image pull failed")"),
                R"(Failed to deploy ConnectorBuild with ID "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d": image pull failed)"},
           Case{Record("deploy_success"),
                R"(Connector URL not returned for ConnectorBuild with ID "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d")"},
           Case{Record("deploy_success", R"(,"urls":{"read":"https://r","write":7})"),
                R"(Connector write URL not returned as text for ConnectorBuild with ID "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d")"},
       }) {
    Polls({c.record});
    auto details = GetBuildDetailsWithRetry(runctx::Context(), *client, log::Logger(), id,
                                            [](std::chrono::seconds) { ADD_FAILURE() << "waited"; });
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(details) << c.record;
      EXPECT_EQ(details.error().Message(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(details) << details.error().Message();
    EXPECT_EQ(details->BuildURL->Read, c.wantRead);
    EXPECT_EQ(details->BuildURL->Write, c.wantWrite);
    EXPECT_TRUE(details->Schema.IsSet());  // made empty when none came
    EXPECT_TRUE(details->Schema.empty());
  }

  // A GraphQL error ends the poll at once, with the id in the message prefix.
  cp.On("GetConnectorDeployment", CannedResponse::Errors({{.message = "boom"}}));
  // No wait callback is needed, since the first look already fails.
  auto failed = GetBuildDetailsWithRetry(runctx::Context(), *client, log::Logger(), id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("Error checking ConnectorBuild status with ID "
                                           "d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d: ",
                                           0),
            0u)
      << failed.error().Message();
}

TEST(PrintBuildOutput, Formats) {
  BuildDetails details{.BuildID = uuid::UUID::Parse("d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d").value(),
                       .BuildURL = BuildURLs{"https://r", "https://w"}};
  // JSON with two-space indentation and the URL in the readWriteUrls form with plain values.
  const std::string json = "{\n  \"authorization_header\": \"Bearer t\",\n"
                           "  \"build_id\": \"d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d\",\n"
                           "  \"build_url\": {\n    \"readWriteUrls\": {\n      \"read\": {\n        \"value\": "
                           "\"https://r\"\n      },\n      \"write\": {\n        \"value\": \"https://w\"\n      }\n"
                           "    }\n  }\n}\n";
  // YAML with four-space indentation, ending in a blank line.
  const std::string yamlText = "authorization_header: Bearer t\nbuild_id: d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d\n"
                               "build_url:\n    readWriteUrls:\n        read:\n            value: https://r\n"
                               "        write:\n            value: https://w\n\n";
  const std::string table =
      "+--------------------------+--------------------------------------+\n"
      "| ConnectorBuild Id        | d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d |\n"
      "+--------------------------+--------------------------------------+\n"
      "| ConnectorBuild Read URL  | https://r                            |\n"
      "+--------------------------+--------------------------------------+\n"
      "| ConnectorBuild Write URL | https://w                            |\n"
      "+--------------------------+--------------------------------------+\n"
      "| Authorization Header     | Bearer t                             |\n"
      "+--------------------------+--------------------------------------+\n";
  struct Case {
    std::string format, header, want;
    bool warns = false;
  };
  for (const Case& c : {
           // The format name matches in any case. An empty header drops the authorization field or
           // row, and an unknown format falls back to the table with a warning.
           Case{"json", "Bearer t", json},
           Case{"JSON", "Bearer t", json},
           Case{"json", "", "{\n  \"build_id\":" + json.substr(json.find(" \"d3b"))},
           Case{"Yaml", "Bearer t", yamlText},
           Case{"table", "Bearer t", table},
           Case{"xml", "Bearer t", table, true},
           Case{"table", "", table.substr(0, table.find("| Authorization"))},
       }) {
    std::ostringstream out, logs;
    log::Logger logger = log::GetLogger(false, true, &logs);
    // Printing succeeds in every case, the unknown format included.
    ASSERT_FALSE(PrintBuildOutput(output::Format::Parse(c.format), out, details, logger, c.header));
    EXPECT_EQ(out.str(), c.want) << c.format;
    // Only "xml" warns; "table" itself does not.
    EXPECT_EQ(testing::LevelOf(logs.str(), "Invalid output format, defaulting to table"), c.warns ? "warn" : "");
  }
}

}  // namespace
}  // namespace qox::connector::build_test
