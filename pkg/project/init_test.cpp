/*
 * Exercises the init helpers against real files. Each test uses InitHelpers to lay out supergraph,
 * subgraph and connector configs and an env file in a temporary directory, then reads them back
 * through the public functions. Because those functions reread every document on each call, a test
 * can rewrite a file and call again with the same SupergraphDoc.
 */
#include "pkg/project/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/harness.h"

namespace qox::project::init_test {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// A project tree under a temporary directory: a supergraph config listing
// the given subgraph entries, and whatever files a test adds.
class InitHelpers : public ::testing::Test {
 protected:
  void Write(const std::string& rel, const std::string& text) {
    // Missing parent directories are created first, so a nested path like
    // "app/connector/db/connector.yaml" is written in one step.
    std::filesystem::create_directories((dir.path() / rel).parent_path());
    WriteAll(dir.path() / rel, text);
  }
  // When connectorPath is given, it becomes the single entry of the connectors list and is
  // resolved against the subgraph file's directory.
  void Subgraph(const std::string& rel, const std::string& name, const std::string& connectorPath = "") {
    std::string text = "kind: Subgraph\nversion: v2\ndefinition:\n  name: " + name +
                       "\n  generator:\n    rootPath: .\n  includePaths:\n    - metadata\n";
    if (!connectorPath.empty()) text += "  connectors:\n    - path: " + connectorPath + "\n";
    Write(rel, text);
  }
  // Each pair becomes an envMapping entry "target: fromEnv: source", written in the map's sorted
  // target order; an empty mapping leaves out the envMapping key.
  void Connector(const std::string& rel, const std::map<std::string, std::string>& mapping) {
    std::string text = "kind: Connector\nversion: v2\ndefinition:\n  name: db\n  source: a/b:v1\n  context: .\n";
    if (!mapping.empty()) text += "  envMapping:\n";
    for (const auto& [target, source] : mapping) text += "    " + target + ":\n      fromEnv: " + source + "\n";
    Write(rel, text);
  }
  configdoc::SupergraphDoc Supergraph(const std::vector<std::string>& entries) {
    std::string text = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:";
    // An empty list is written as "subgraphs: []", so the key holds an empty sequence rather than
    // the null a bare key would give.
    text += entries.empty() ? " []\n" : "\n";
    for (const auto& e : entries) text += "    - " + e + "\n";
    Write("supergraph.yaml", text);
    auto doc = configdoc::ReadSupergraph((dir.path() / "supergraph.yaml").string());
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    EXPECT_TRUE(doc.has_value());
    return *doc;
  }
  std::string EnvPath() const { return (dir.path() / ".env").string(); }

  TempDir dir;
  log::Logger logger;
};

TEST_F(InitHelpers, OnlySourcesOfReservedTargetsAreLeftOut) {
  Subgraph("app/subgraph.yaml", "app", "connector/db/connector.yaml");
  Subgraph("globals/subgraph.yaml", "globals");
  // The reserved targets here are OTEL_SERVICE_NAME and TRELVO_CONNECTOR_PORT, so APP_DB_OTEL and
  // APP_DB_PORT are excluded. The lowercase otel_service_name is not reserved, so APP_DB_LOWER is
  // kept.
  Connector("app/connector/db/connector.yaml", {
                                                   {"OTEL_SERVICE_NAME", "APP_DB_OTEL"},
                                                   {"otel_service_name", "APP_DB_LOWER"},
                                                   {"TRELVO_CONNECTOR_PORT", "APP_DB_PORT"},
                                                   {"CONNECTION_URI", "APP_DB_URL"},
                                               });
  // A second connector maps a source that the first one feeds into a
  // reserved variable to an ordinary one: it stays out all the same, while
  // a source that only ever feeds ordinary variables is kept.
  Subgraph("more/subgraph.yaml", "more", "../app/connector/other.yaml");
  Connector("app/connector/other.yaml", {{"URL", "APP_DB_URL"}, {"ALSO_URL", "APP_DB_PORT"}});
  // The env reader strips the single quotes around the URL, and "OTHER=" yields an empty value
  // rather than being dropped.
  Write(".env", "APP_DB_OTEL=o\nAPP_DB_LOWER=l\nAPP_DB_PORT=8080\nAPP_DB_URL='postgresql://h/x?a=1'\nOTHER=\n");
  auto sg = Supergraph({"globals/subgraph.yaml", "app/subgraph.yaml", "more/subgraph.yaml"});

  auto names = GetSubgraphNames(sg, logger);
  ASSERT_TRUE(names) << names.error().Message();
  // Names follow the supergraph's entry order, not alphabetical order.
  EXPECT_EQ(*names, (std::vector<std::string>{"globals", "app", "more"}));

  auto vars = GetParsedAndFilteredCloudEnvVars("", EnvPath(), "", true, sg, logger);
  ASSERT_TRUE(vars) << vars.error().Message();
  // APP_DB_LOWER, APP_DB_URL and OTHER remain, while APP_DB_OTEL and APP_DB_PORT are gone.
  EXPECT_EQ(*vars, (std::map<std::string, std::string>{
                       {"APP_DB_LOWER", "l"}, {"APP_DB_URL", "postgresql://h/x?a=1"}, {"OTHER", ""}}));
}

TEST_F(InitHelpers, ASourceOfOnlyOrdinaryTargetsIsKept) {
  Subgraph("app/subgraph.yaml", "app", "connector.yaml");
  // The source name ends with a reserved variable's name, but its target is ordinary. Only targets
  // are compared, so the variable stays.
  Connector("app/connector.yaml", {{"SERVICE_LABEL", "APP_MYCONN_OTEL_SERVICE_NAME"}});
  Write(".env", "APP_MYCONN_OTEL_SERVICE_NAME=svc\n");
  auto vars = GetParsedAndFilteredCloudEnvVars("", EnvPath(), "", true, Supergraph({"app/subgraph.yaml"}), logger);
  ASSERT_TRUE(vars) << vars.error().Message();
  EXPECT_EQ(*vars, (std::map<std::string, std::string>{{"APP_MYCONN_OTEL_SERVICE_NAME", "svc"}}));
}

TEST_F(InitHelpers, NoSubgraphs) {
  auto sg = Supergraph({});
  auto names = GetSubgraphNames(sg, logger);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  // JSON uses a one-space indent and has no trailing newline; a present empty list encodes as [].
  EXPECT_EQ(InitOutputJSON({.Project = "p", .Subgraphs = *names}).value(), "{\n \"project\": \"p\",\n \"subgraphs\": []\n}");
  // In YAML an absent list also comes out as [], and the text ends with a newline.
  EXPECT_EQ(InitOutputYAML({.Project = "p", .Subgraphs = std::nullopt}).value(), "project: p\nsubgraphs: []\n");

  auto excluded = getExcludedLocalEnvVars("", "", true, sg, logger);
  ASSERT_TRUE(excluded);
  EXPECT_TRUE(excluded->empty());
  Write(".env", "A=1\nB=two\n");
  // With nothing excluded, every variable of the env file comes through.
  auto vars = GetParsedAndFilteredCloudEnvVars("", EnvPath(), "", true, sg, logger);
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (std::map<std::string, std::string>{{"A", "1"}, {"B", "two"}}));
}

TEST_F(InitHelpers, UnreadableDocumentsFailNamingTheFile) {
  Subgraph("globals/subgraph.yaml", "globals");
  // The unclosed flow sequence makes this subgraph config unparsable. It is listed second, so the
  // first entry reads successfully before the failure.
  Write("app/subgraph.yaml", "kind: Subgraph\nversion: v2\ndefinition: [unclosed\n");
  auto sg = Supergraph({"globals/subgraph.yaml", "app/subgraph.yaml"});
  const std::string appPath = (dir.path() / "app/subgraph.yaml").string();
  auto names = GetSubgraphNames(sg, logger);
  ASSERT_FALSE(names);
  EXPECT_NE(names.error().Message().find("app/subgraph.yaml"), std::string::npos) << names.error().Message();
  auto vars = GetParsedAndFilteredCloudEnvVars("", EnvPath(), "", true, sg, logger);
  ASSERT_FALSE(vars);
  EXPECT_NE(vars.error().Message().find("app/subgraph.yaml"), std::string::npos) << vars.error().Message();

  // A missing connector config, and a missing env file.
  Subgraph("app/subgraph.yaml", "app", "gone/connector.yaml");
  // The missing connector path is joined to the subgraph's directory, so the error names
  // app/gone/connector.yaml.
  vars = GetParsedAndFilteredCloudEnvVars("", EnvPath(), "", true, sg, logger);
  ASSERT_FALSE(vars);
  EXPECT_NE(vars.error().Message().find("Unable to read Connector config file"), std::string::npos);
  EXPECT_NE(vars.error().Message().find("app/gone/connector.yaml"), std::string::npos) << vars.error().Message();
  Subgraph("app/subgraph.yaml", "app");
  // .env was never written in this test, so once the subgraphs read cleanly, opening the env file
  // fails.
  vars = GetParsedAndFilteredCloudEnvVars("", EnvPath(), "", true, sg, logger);
  ASSERT_FALSE(vars);
  EXPECT_NE(vars.error().Message().find("Error opening env file"), std::string::npos) << vars.error().Message();
}

TEST_F(InitHelpers, EnvFileExists) {
  Write("file", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  EXPECT_TRUE(EnvFileExists((dir.path() / "file").string()));
  EXPECT_FALSE(EnvFileExists((dir.path() / "sub").string()));
  EXPECT_FALSE(EnvFileExists((dir.path() / "missing").string()));
  // Below a file: not absence, so it counts as existing.
  EXPECT_TRUE(EnvFileExists((dir.path() / "file/below").string()));
  // Root bypasses permission bits, so the denied-access case runs only for other users.
  if (::geteuid() != 0) {
    // With mode 0 on sub, stat of sub/x fails with EACCES, which counts as existing.
    ASSERT_EQ(::chmod((dir.path() / "sub").c_str(), 0), 0);
    EXPECT_TRUE(EnvFileExists((dir.path() / "sub/x").string()));
    ::chmod((dir.path() / "sub").c_str(), 0755);
  }
}

TEST(RenderInitProjectTable, RowsAndNoSubgraphs) {
  std::ostringstream both, none;
  RenderInitProjectTable(both, "p", {"globals", "app"});
  RenderInitProjectTable(none, "p", {});
  // Each row renders as "| label | value |", with the subgraph names joined by a comma.
  EXPECT_NE(both.str().find("| Subgraphs | globals,app |"), std::string::npos) << both.str();
  EXPECT_NE(none.str().find("| Project | p |"), std::string::npos) << none.str();
  // An empty list leaves out the Subgraphs row entirely.
  EXPECT_EQ(none.str().find("Subgraphs"), std::string::npos) << none.str();
}

}  // namespace
}  // namespace qox::project::init_test
