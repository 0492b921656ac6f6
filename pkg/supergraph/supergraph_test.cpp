/*
 * Tests the supergraph build helpers: base64 decoding of artifact texts, the fixed sentinel texts
 * and paths, the request body a local build sends, the assembly of environment variables across
 * subgraphs and env files, and the all-or-nothing writing of engine artifacts. Each test builds
 * its files in a Sandbox or TempDir, so nothing outside it changes. The build test runs a real
 * HTTP client against a fake control plane and reads back the recorded request body, so it checks
 * the bytes actually sent rather than the in-memory request.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/configdoc/readers.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/supergraph/local_build.h"
#include "pkg/supergraph/metadata.h"
#include "pkg/supergraph/scaffold.h"
#include "pkg/types/record.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::supergraph::supergraph_test {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::ReadAll;
using testing::Sandbox;
using testing::TempDir;
using testing::WriteAll;

// Valid inputs include one with embedded "\n" and "\r\n" that decodes as if the pieces were
// joined, and one holding the bytes 0x00 and 0xFF. Malformed inputs pin the reported byte offset:
// no padding, a trailing partial group, a character outside the alphabet, excess padding, padding
// followed by more data, and URL-safe characters.
TEST(Base64Decode, Texts) {
  struct Case {
    std::string in;
    std::string want;     // decoded text
    std::string wantErr;  // or the error
  };
  Case cases[] = {
      {"", "", ""},
      {"eyJhdXRoIjoxfQ==", "{\"auth\":1}", ""},
      {"e30=", "{}", ""},
      {"YWJj", "abc", ""},
      {"YWJj\nZGVm\r\n", "abcdef", ""},
      {"AP8=", std::string("\0\xff", 2), ""},
      {"e30", "", "Error decoding text: illegal base64 data at input byte 0"},
      {"YWJjZ", "", "Error decoding text: illegal base64 data at input byte 4"},
      {"YW!j", "", "Error decoding text: illegal base64 data at input byte 2"},
      {"Y===", "", "Error decoding text: illegal base64 data at input byte 1"},
      {"e30=e30=", "", "Error decoding text: illegal base64 data at input byte 4"},
      {"YWJj-_==", "", "Error decoding text: illegal base64 data at input byte 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Base64Decode(c.in);
    // ASSERT rather than EXPECT, so *got is never dereferenced on an error result; the streamed
    // message shows the unexpected error.
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.wantErr);
    }
  }
}

// The sentinel message and the two artifact paths are compared as literal strings, so any change
// to them shows up here.
TEST(SupergraphSentinels, Texts) {
  EXPECT_EQ(ErrDirNotEmpty.Message(), "not empty");
  EXPECT_EQ(LocalEngineMetadataPath, "engine/build/metadata.json");
  EXPECT_EQ(ContainerAuthConfigPath, "/md/auth_config.json");
}

// The sent lambda runs a full LocalBuildWithMetadata and returns the body of the latest
// GenerateMetadataArtifacts request, or an empty string if none was recorded. Requests accumulate
// across calls, so back() is the one from the current call.
TEST(BuildDocument, TheRequestBodyCarriesTheDocumentAsWritten) {
  Sandbox box;
  testing::WriteBuildProject(box);
  testing::FakeControlPlane cp;
  cp.OnData("GenerateMetadataArtifacts", testing::ArtifactsAnswer("e30=", "e30=", "", {}));
  cp.Start();
  auto http = httpclient::PrepareZyvHttpClient("pat-local-build-test", "", false, 10, log::Logger());
  ASSERT_TRUE(http);
  gql::Client client(cp.URL() + "/v1/graphql", "POST", *http);
  // The body the build sends, as the control plane receives it.
  auto sent = [&](const metadata::V2Metadata& md, const gql::Maybe<std::string>& projectName,
                  const gql::Maybe<gql::EnvironmentVariablesV3>& envVars) {
    auto built = LocalBuildWithMetadata(runctx::Background(), client, md, projectName, envVars);
    EXPECT_TRUE(built) << built.error().Message();
    auto reqs = cp.Requests("GenerateMetadataArtifacts");
    return reqs.empty() ? std::string() : reqs.back().body;
  };
  auto doc = configdoc::ReadSupergraph(box.At("supergraph.yaml").string());
  ASSERT_TRUE(doc) << doc.error().Message();
  // ConstructMetadata returns the metadata alongside an error rather than one or the other; the
  // no-path case below relies on this to inspect a partial result.
  auto [md, err] = ConstructMetadata(log::Logger(), *doc);
  ASSERT_FALSE(err) << err.Message();
  // The serialised metadata must equal the fixture text exactly, and the same string must appear
  // verbatim as metadata_raw_json in the body.
  auto whole = metadata::WriteBuildJSON(md);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, testing::kBuildProjectJSON);

  auto env = ConstructSupergraphBuildEnvVars({}, {}, log::Logger(), *doc);
  ASSERT_TRUE(env) << env.error().Message();
  // A project name containing angle brackets must come back unchanged after the JSON round trip.
  std::string body = sent(md, gql::Some(std::string("p<1>")), gql::Some(*env));
  auto parsed = nlohmann::ordered_json::parse(body);
  EXPECT_EQ(parsed["operationName"], "GenerateMetadataArtifacts");
  EXPECT_EQ(parsed["query"].get<std::string>(), gql::GenerateMetadataArtifacts_Operation);
  EXPECT_EQ(parsed["variables"]["metadata_raw_json"].get<std::string>(), *whole);
  EXPECT_EQ(parsed["variables"]["project_name"], "p<1>");
  EXPECT_EQ(parsed["variables"]["env_vars"]["subgraph_environment_variables"][1]["environment_variables"].dump(),
            R"({"APP_URL":"http://localhost:8080"})");
  // ordered_json keeps member order, so the joined keys check both which variables are sent and
  // the order they are written in.
  std::string keys;
  for (const auto& [k, v] : parsed["variables"].items()) keys += k + " ";
  EXPECT_EQ(keys, "metadata_raw_json project_name env_vars ");

  // No subgraph: an empty list of objects, and both env members null.
  WriteAll(box.At("supergraph.yaml"), "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs: []\n");
  doc = configdoc::ReadSupergraph(box.At("supergraph.yaml").string());
  ASSERT_TRUE(doc);
  auto [empty, err2] = ConstructMetadata(log::Logger(), *doc);
  ASSERT_FALSE(err2);
  EXPECT_EQ(*metadata::WriteBuildJSON(empty), R"({"version":"v2","subgraphs":[]})");
  auto none = ConstructSupergraphBuildEnvVars({}, {}, log::Logger(), *doc);
  ASSERT_TRUE(none);
  // With no project name the body holds a JSON null rather than omitting the key; an env value
  // built with no subgraphs gives both of its lists as null.
  body = sent(empty, {}, gql::Some(*none));
  parsed = nlohmann::ordered_json::parse(body);
  EXPECT_EQ(parsed["variables"]["metadata_raw_json"], R"({"version":"v2","subgraphs":[]})");
  EXPECT_TRUE(parsed["variables"]["project_name"].is_null());
  EXPECT_EQ(parsed["variables"]["env_vars"].dump(),
            R"({"subgraph_environment_variables":null,"supergraph_environment_variables":null})");
  // Passing no env vars at all makes env_vars itself null, which differs from the object with two
  // null members above.
  body = sent(empty, {}, {});
  EXPECT_TRUE(nlohmann::json::parse(body)["variables"]["env_vars"].is_null());

  // A document without a file path.
  SupergraphDoc noPath = *doc;
  // Without FilePath, ConstructMetadata fails but still returns metadata holding only the version,
  // with no subgraphs key at all. Compare the empty list produced when the path is present.
  noPath.FilePath.reset();
  auto [bare, err3] = ConstructMetadata(log::Logger(), noPath);
  ASSERT_TRUE(err3);
  EXPECT_EQ(err3.Message(), "Supergraph config file path not provided");
  EXPECT_EQ(*metadata::WriteBuildJSON(bare), R"({"version":"v2"})");
}

// Globals now maps EMPTY from E, which its env file sets to an empty string. The app's .env holds
// only an unused key, so nothing supplies URL, and the whole call fails even though globals is
// complete.
TEST(BuildEnvVars, SecondSubgraphMissingASourceFailsTheWhole) {
  Sandbox box;
  testing::WriteBuildProject(box);
  WriteAll(box.At("globals/subgraph.yaml"),
           "kind: Subgraph\nversion: v2\ndefinition:\n  name: globals\n  envFile: g.env\n  includePaths: [metadata]\n"
           "  envMapping:\n    EMPTY:\n      fromEnv: E\n");
  WriteAll(box.At("globals/g.env"), "E=\n");
  WriteAll(box.At("app/.env"), "UNUSED=1\n");
  auto doc = configdoc::ReadSupergraph(box.At("supergraph.yaml").string());
  ASSERT_TRUE(doc);
  auto env = ConstructSupergraphBuildEnvVars({}, {}, log::Logger(), *doc);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().Message(), "env var \"URL\" is not provided");
  // An empty value counts as provided; the later of two files wins.
  WriteAll(box.At("one.env"), "URL=one\n");
  WriteAll(box.At("two.env"), "URL=two\n");
  env = ConstructSupergraphBuildEnvVars({}, {box.At("one.env").string(), box.At("two.env").string()}, log::Logger(),
                                        *doc);
  ASSERT_TRUE(env) << env.error().Message();
  // Globals comes first, then app, and supergraph_environment_variables is an empty object rather
  // than null.
  EXPECT_EQ(*types::WriteJSON(*env),
            R"({"subgraph_environment_variables":[{"environment_variables":{"EMPTY":""},"subgraph":"globals"},)"
            R"({"environment_variables":{"APP_URL":"two"},"subgraph":"app"}],"supergraph_environment_variables":{}})");
  // A subgraph env file that does not exist fails even when nothing is needed from it.
  fs::remove(box.At("globals/g.env"));
  // The missing g.env is still an error even though both E and URL come directly in the first
  // argument. Only the message prefix is checked, because the rest carries a path and system text.
  env = ConstructSupergraphBuildEnvVars({{"E", "x"}, {"URL", "u"}}, {}, log::Logger(), *doc);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().Message().rfind("read env file ", 0), 0u) << env.error().Message();
}

// writeEngineArtifacts creates the missing parents a/b/build and writes the three files.
TEST(EngineArtifacts, WrittenWholeOrNotAtAll) {
  TempDir dir;
  fs::path out = dir.path() / "a/b/build";
  ASSERT_FALSE(writeEngineArtifacts("K", "A", "M", out.string()));
  EXPECT_EQ(ReadAll(out / "kav_rel.json"), "K");
  EXPECT_EQ(ReadAll(out / "auth_config.json"), "A");
  EXPECT_EQ(ReadAll(out / "metadata.json"), "M");
  // umask can only be read by setting it, so it is set to 0 and restored at once. The expected
  // modes are 0755 and 0666 with the mask removed; for example, mask 022 gives 0755 and 0644.
  unsigned mask = umask(0);
  umask(mask);
  EXPECT_EQ(ModeOf(out), 0755u & ~mask);
  EXPECT_EQ(ModeOf(out / "kav_rel.json"), 0666u & ~mask);

  // A failure on the second file leaves the old set, the first file too,
  // and no partial or staged file.
  fs::remove(out / "auth_config.json");
  // A non-empty directory now sits at auth_config.json's path, so the write of that file fails.
  fs::create_directories(out / "auth_config.json/in-the-way");
  Err err = writeEngineArtifacts("K2", "A2", "M2", out.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("Error writing auth config: ", 0), 0u) << err.Message();
  EXPECT_EQ(ReadAll(out / "kav_rel.json"), "K");
  EXPECT_EQ(ReadAll(out / "metadata.json"), "M");
  // Counting entries shows that only kav_rel.json, metadata.json and the blocking directory
  // remain, with no temporary file left behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);

  WriteAll(dir.path() / "file", "");
  // A regular file used as a path component makes directory creation fail before any artifact is
  // written.
  err = writeEngineArtifacts("K", "A", "", (dir.path() / "file/sub").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("Error creating output directory: ", 0), 0u) << err.Message();

  // A default-constructed params object has an empty output directory, and LocalBuild reports the
  // same validation message in its result's Error.
  CreateLocalBuildParams p;
  EXPECT_EQ(p.Validate().Message(), "Local build output directory cannot be empty");
  LocalBuildResult r = LocalBuild(p);
  EXPECT_EQ(r.Error.Message(), "Local build output directory cannot be empty");
}

}  // namespace
}  // namespace qox::supergraph::supergraph_test
