/*
 * Tests that a connector from the connector writer reads back with its env mapping sorted and
 * rewrites to identical bytes. Also tests that a v1 document comes back with a typed
 * unsupported-version error, and how the context directory is joined under the file's directory.
 */
#include "pkg/configdoc/connector.h"

#include <gtest/gtest.h>

#include "pkg/error/error.h"
#include "pkg/types/yaml.h"
#include "tests/support/project_dir.h"

namespace qox::configdoc::connector_test {
namespace {

using testing::WorkingTempDir;

TEST(ConnectorDocument, InitWrittenDocumentRoundTripsSorted) {
  WorkingTempDir dir;
  types::connector::HubConnector hub{"trelvo", "postgres", "v1.4.2"};
  types::SrcInfo<types::connector::Connector> doc;
  doc.Val = types::connector::NewConnector("mydb", "app", hub, {{"Z_URL", "APP_MYDB_Z_URL"}, {"A_KEY", "APP_MYDB_A_KEY"}});
  testing::fs::create_directories(dir.At("c"));
  ASSERT_FALSE(types::connector::WriteConnector(dir.At("c/connector.yaml"), doc));
  const std::string written = dir.Read("c/connector.yaml");
  // Z_URL is given first, yet A_KEY is written first.
  EXPECT_LT(written.find("A_KEY:"), written.find("Z_URL:")) << written;

  auto [read, err] = ReadConnectorConfig(dir.At("c/connector.yaml"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(types::connector::Mapping(read->Val.Definition.Val.EnvMapping),
            (std::map<std::string, std::string>{{"A_KEY", "APP_MYDB_A_KEY"}, {"Z_URL", "APP_MYDB_Z_URL"}}));
  ASSERT_FALSE(types::connector::WriteConnector(dir.At("c/again.yaml"), *read));
  // Writing what was read gives the same bytes.
  EXPECT_EQ(dir.Read("c/again.yaml"), written);

  // Another version is refused with the document, unless checks are off;
  // the error names the document's own kind and version.
  dir.Write("old/connector.yaml",
            "kind: DataConnector\nversion: v1\ndefinition:\n  name: x\n  source: a/b:v1\n  context: .\n");
  auto [old, oldErr] = ReadConnectorConfig(dir.At("old/connector.yaml"));
  // The document is still returned alongside the error.
  EXPECT_TRUE(old);
  ASSERT_TRUE(oldErr);
  // As reaches the typed error so its kind and version can be checked.
  const auto* unsupported = As<interror::UnsupportedVersionError>(oldErr);
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->DocumentKind(), "DataConnector");
  EXPECT_EQ(unsupported->Version(), "v1");
  EXPECT_EQ(oldErr.Message(), "Version \"v1\" for \"DataConnector\" is unsupported");
}

TEST(ConnectorDocument, ContextDirIsAlwaysUnderTheFilesDirectory) {
  struct Case {
    std::string path, value, want;
  } cases[] = {
      {"a/b/connector.yaml", ".", "a/b"},
      {"/p/a/b/connector.yaml", ".", "/p/a/b"},
      {"/p/a/b/connector.yaml", "/etc/passwd", "/p/a/b/etc/passwd"},
      {"/p/a/connector.yaml", "../x", "/p/x"},
      {"connector.yaml", "src", "src"},
  };
  // Each case shows value joined under the file's directory: "/etc/passwd" stays below "/p/a/b",
  // while "../x" climbs out of it during cleaning.
  for (const auto& c : cases) {
    EXPECT_EQ(GetAbsContextDirPathFromConnectorConfig(c.path, c.value), c.want) << c.path << " " << c.value;
  }
}

}  // namespace
}  // namespace qox::configdoc::connector_test
