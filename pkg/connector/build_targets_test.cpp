/*
 * Tests UpdateTargets against a temporary project: a subgraph config and a link made by
 * linkwriter::AddConnectorLink, then one update with a fixed build's URLs, the header "Bearer
 * built" and, optionally, the build's schema. The cases check which link files are rewritten and
 * how: other documents stay byte for byte, and the link is re-indented by four. They also check
 * what reaches the target env file under the subgraph's source names. Finally, they check that an
 * unfit schema fails before any write and that every link document of the name changes.
 */
#include "pkg/connector/build_targets.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/connector/env.h"
#include "pkg/gql/codec.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/log/logger.h"
#include "pkg/types/record.h"
#include "tests/support/project_dir.h"

namespace qox::connector::build_targets_test {
namespace {

using testing::WorkingTempDir;

// A minimal subgraph whose metadata directory holds the link's file.
const std::string kSubgraph =
    "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
    "  includePaths:\n    - metadata\n";

// The schema a build reports.
const std::string kBuildSchema =
    R"({"version":"v0.1","schema":{"scalar_types":{},"object_types":{},"collections":[{"name":"users",)"
    R"("arguments":{},"type":"users","uniqueness_constraints":{},"foreign_keys":{}}],"functions":[],)"
    R"("procedures":[]},"capabilities":{"version":"0.1.6","capabilities":{"query":{},"mutation":{}}}})";

// A neighbouring document with comments and a flow list, so the tests can see it written back
// untouched.
const std::string kOther = "# models first\nkind: Model\nversion: v1\ndefinition:\n  name: users   # keep\n  x: [1, 2]\n";

// The read and write URLs differ so that the test can tell which side lands where. The schema must
// parse.
BuildDetails Details(const std::string& schema = kBuildSchema) {
  BuildDetails d{.BuildID = uuid::UUID::Parse("d3b07384-d113-4ec6-a5f1-8f2a1c9b0e7d").value(),
                 .BuildURL = BuildURLs{"https://r.example", "https://w.example"}};
  EXPECT_FALSE(types::ReadJSON(schema, d.Schema));
  return d;
}

struct Project {
  WorkingTempDir dir;
  std::ostringstream logs;

  // A link as `connector-link add` makes it: "app/metadata/mydb.vqd" with its
  // URLs and header from env vars mapped in the subgraph config.
  Project() {
    dir.Write("app/subgraph.yaml", kSubgraph);
    // The link's local values go to .env.local, and .env.cloud is left for the update to create.
    dir.Write(".env.local", "");
    auto [doc, err] = configdoc::ReadSubgraph("app/subgraph.yaml");
    EXPECT_FALSE(err);
    EXPECT_FALSE(linkwriter::AddConnectorLink({.Name = "mydb",
                                              .Logger = log::GetLogger(false, true, nullptr),
                                              .SubgraphConfig = *doc,
                                              .SubgraphName = "app",
                                              .Host = "http://local:8080",
                                              .TargetEnvFile = dir.At(".env.local"),
                                              .ConnectorToken = "local-token"}));
  }
  // Reads the subgraph again on each call, because a test may have edited its file after
  // construction.
  Err Update(bool schema, const std::string& built = kBuildSchema) {
    auto [doc, err] = configdoc::ReadSubgraph("app/subgraph.yaml");
    if (err) return err;
    auto link = GetConnectorLinkObj("mydb", *doc);
    if (!link) return link.error();
    // Only the update's logs are captured; those of the setup are not.
    return UpdateTargets({.Logger = log::GetLogger(false, true, &logs),
                          .SubgraphConfig = *doc,
                          .KavrelConnectorLinkObj = *link,
                          .TargetEnvFilePath = dir.At(".env.cloud"),
                          .UpdateConnectorLinkSchema = schema,
                          .AuthHeader = "Bearer built",
                          .Details = Details(built)});
  }
};

// Runs once without and once with the schema, each time on a fresh project.
TEST(UpdateTargets, LinkFromEnvVars) {
  for (bool schema : {false, true}) {
    Project p;
    // The subgraph takes the link's variables from other names.
    std::string sg = p.dir.Read("app/subgraph.yaml");
    // Renames the sources from which the subgraph maps the link's variables, so the env file must
    // use the CLOUD_ names.
    for (const char* v : {"READ_URL", "WRITE_URL", "AUTHORIZATION_HEADER"}) {
      const std::string from = std::string("fromEnv: APP_MYDB_") + v;
      sg.replace(sg.find(from), from.size(), std::string("fromEnv: CLOUD_") + v);
    }
    p.dir.Write("app/subgraph.yaml", sg);
    // An existing line for one variable and an unrelated line check that the merge keeps both.
    p.dir.Write(".env.cloud", "KEEP=1\nCLOUD_READ_URL=old\n");
    const std::string link = p.dir.Read("app/metadata/mydb.vqd");

    ASSERT_FALSE(p.Update(schema)) << schema;
    // The variable there keeps its line; the others follow.
    EXPECT_EQ(p.dir.Read(".env.cloud"),
              "KEEP=1\nCLOUD_READ_URL=\"https://r.example\"\nCLOUD_AUTHORIZATION_HEADER=\"Bearer built\"\n"
              "CLOUD_WRITE_URL=\"https://w.example\"\n");
    const std::string after = p.dir.Read("app/metadata/mydb.vqd");
    if (!schema) {
      // Without the schema nothing in the link changes, since its URLs and header already come
      // from env.
      EXPECT_EQ(after, link);
      EXPECT_EQ(testing::Messages(p.logs.str()),
                "DataConnectorLink \"mydb\" already upto date\nUpdated env file for Subgraph \"app\"\n");
      continue;
    }
    // Only the schema changed, indented by four.
    EXPECT_EQ(after.substr(0, after.find("    schema:")),
              "kind: DataConnectorLink\nversion: v1\ndefinition:\n    name: mydb\n    url:\n        readWriteUrls:\n"
              "            read:\n                valueFromEnv: APP_MYDB_READ_URL\n            write:\n"
              "                valueFromEnv: APP_MYDB_WRITE_URL\n    headers:\n        Authorization:\n"
              "            valueFromEnv: APP_MYDB_AUTHORIZATION_HEADER\n");
    // The build's collection and capability version reached the rewritten link.
    EXPECT_NE(after.find("- name: users"), std::string::npos) << after;
    EXPECT_NE(after.find("version: \"0.1.6\""), std::string::npos) << after;
    EXPECT_EQ(testing::Messages(p.logs.str()),
              "Updated DataConnectorLink \"mydb\"\nUpdated env file for Subgraph \"app\"\n");
  }
}

// Each case writes the link between two copies of kOther and updates without the schema.
TEST(UpdateTargets, LinkForms) {
  const std::string head = "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n";
  const std::string tail = "  schema:\n    version: v0.1\n";
  struct Case {
    std::string name, url, headers;
    std::string wantURL;      // "" when the file must stay as it is
    std::string wantHeaders;  // the headers part as written back
    std::string wantEnv;      // the target env file afterwards ("-" when not written)
    std::string wantErr;
  };
  // The URL as written back whenever it is replaced: the build's literal read/write pair at
  // four-space indentation.
  const std::string built = "    url:\n        readWriteUrls:\n            read:\n                value: https://r.example\n"
                            "            write:\n                value: https://w.example\n";
  for (const Case& c : {
           // In the cases, a literal header is replaced while X-Other is kept. A half-env pair is
           // replaced. A single URL from env leaves the file as it is and fills its variable. Both
           // forms fail. A header from an unmapped variable is kept but writes no env file.
           Case{"plain single URL and header", "  url:\n    singleUrl:\n      value: http://old\n",
                "  headers:\n    Authorization:\n      value: Bearer old\n    X-Other:\n      value: o\n", built,
                "    headers:\n        Authorization:\n            value: Bearer built\n        X-Other:\n"
                "            value: o\n",
                "-"},
           Case{"read from env, write plain",
                "  url:\n    readWriteUrls:\n      read:\n        valueFromEnv: APP_MYDB_READ_URL\n"
                "      write:\n        value: http://old\n",
                "", built, "", "-"},
           Case{"single URL from env", "  url:\n    singleUrl:\n      valueFromEnv: APP_MYDB_READ_URL\n", "", "", "",
                "APP_MYDB_READ_URL=\"https://r.example\""},
           Case{"both URL forms", "  url:\n    singleUrl:\n      valueFromEnv: APP_MYDB_READ_URL\n    readWriteUrls:\n"
                "      read:\n        value: a\n      write:\n        value: b\n",
                "", "", "", "-", "DataConnectorLink URL field should have either Single URL or ReadWrite URLs"},
           Case{"header from an unmapped env var", "  url:\n    singleUrl:\n      value: https://r.example\n",
                "  headers:\n    Authorization:\n      valueFromEnv: UNMAPPED\n", built,
                "    headers:\n        Authorization:\n            valueFromEnv: UNMAPPED\n", "-"},
       }) {
    SCOPED_TRACE(c.name);
    Project p;
    // Two copies of kOther, before and after the link, check both neighbours.
    const std::string file = kOther + "---\n" + head + c.url + c.headers + tail + "---\n" + kOther;
    p.dir.Write("app/metadata/mydb.vqd", file);
    Err err = p.Update(false);
    // No error compares as an empty message.
    EXPECT_EQ(err ? err.Message() : "", c.wantErr);
    const std::string after = p.dir.Read("app/metadata/mydb.vqd");
    // An empty wantURL demands the whole file unchanged, which also holds for the error case.
    if (c.wantURL.empty()) {
      EXPECT_EQ(after, file);
    } else {
      // The other documents byte for byte; the link with the build's values.
      EXPECT_EQ(after, kOther + "---\n" + "kind: DataConnectorLink\nversion: v1\ndefinition:\n    name: mydb\n" +
                           c.wantURL + c.wantHeaders + "    schema:\n        version: v0.1\n" + "---\n" + kOther);
    }
    // "-" means the env file must not exist at all.
    if (c.wantEnv == "-") {
      EXPECT_FALSE(testing::fs::exists(p.dir.At(".env.cloud")));
    } else {
      EXPECT_EQ(p.dir.Read(".env.cloud"), c.wantEnv);
    }
  }
}

// A schema nested deeper than the link's reader takes is refused before
// anything is written.
TEST(UpdateTargets, ASchemaTheLinkCouldNotHoldIsRefused) {
  Project p;
  const std::string link = p.dir.Read("app/metadata/mydb.vqd");
  std::string type = R"({"type":"named","name":"Int"})";
  // 900 nested nullable wrappers push the schema past the depth that the link's reader accepts.
  for (int i = 0; i < 900; ++i) type = R"({"type":"nullable","underlying_type":)" + type + "}";
  const std::string deep = R"({"version":"v0.1","schema":{"scalar_types":{},"object_types":{"T":{"fields":{"f":)"
                           R"({"type":)" + type + R"(}}}},"collections":[],"functions":[],"procedures":[]}})";
  Err err = p.Update(true, deep);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("the new content would not read back: "), std::string::npos) << err.Message();
  EXPECT_NE(err.Message().find("exceeded max depth"), std::string::npos) << err.Message();
  // Neither the link file nor the env file is touched.
  EXPECT_EQ(p.dir.Read("app/metadata/mydb.vqd"), link);
  EXPECT_FALSE(testing::fs::exists(p.dir.At(".env.cloud")));
}

TEST(UpdateTargets, EveryLinkOfThatName) {
  Project p;
  const std::string link = "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n  url:\n    singleUrl:\n"
                           "      value: http://old\n";
  // Two link documents with the same name in one file.
  p.dir.Write("app/metadata/mydb.vqd", link + "---\n" + link);
  ASSERT_FALSE(p.Update(false));
  const std::string after = p.dir.Read("app/metadata/mydb.vqd");
  size_t first = after.find("https://w.example");
  ASSERT_NE(first, std::string::npos) << after;
  // The write URL appears twice, so both documents got the new definition.
  EXPECT_NE(after.find("https://w.example", first + 1), std::string::npos) << after;
  // No trace of the old URL remains in either document.
  EXPECT_EQ(after.find("http://old"), std::string::npos) << after;
}

}  // namespace
}  // namespace qox::connector::build_targets_test
