// The tool's generating and rewriting lines on a small project whose link
// holds an Album -> Artist foreign key, uniqueness constraints, a function,
// a procedure, Int/String/timestamp scalars and aggregates.
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tools/pemrith/generate.h"
#include "tools/pemrith/naming.h"
#include "tools/pemrith/tool_runner.h"

namespace qox::pemrith::tool::generate_test {
namespace {

namespace fs = std::filesystem;

using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

// Every test copies the project under this directory into its own temporary directory, so the
// fixtures and golden files here are only read.
const fs::path kModelTestdata = fs::path(QOX_TEST_SOURCE_DIR) / "e2e/model/testdata";

// Each test runs the tool against a fresh copy of the testdata project. dir_ is declared before
// root_ and meta_, so it is constructed first and both can be derived from its path.
class Lines : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string root_ = dir_.path().string();
  fs::path meta_ = dir_.path() / "app/metadata";

  // The recursive copy puts app/subgraph.yaml and app/metadata in place before any line runs;
  // without it every line would fail to open the project.
  void SetUp() override { fs::copy(kModelTestdata / "project", dir_.path(), fs::copy_options::recursive); }

  Outcome Tool(const std::vector<std::string>& args) { return RunTool(args); }
  // The internal lines always get the project directory and subgraph manifest first; the caller's
  // subcommand and flags follow.
  std::vector<std::string> Internal(std::vector<std::string> rest) {
    std::vector<std::string> a{"internal", "--projectDir", root_, "--subgraphManifest", root_ + "/app/subgraph.yaml"};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  }
  // Runs "internal add <kind>" on the link mydb, selecting names by the given pattern word; extra
  // flags such as --fk-name are appended after the selector.
  Outcome Add(const std::string& kind, const std::string& name, const std::string& pattern = "glob",
              std::vector<std::string> extra = {}) {
    auto a = Internal({"add", kind, "--cl", "mydb", "--name", name, "--pattern", pattern});
    a.insert(a.end(), extra.begin(), extra.end());
    return Tool(a);
  }
  // Here --pattern glob goes before the update subcommand, where Add passes it after the kind.
  Outcome Update(const std::string& kind, const std::string& name) {
    return Tool(Internal({"--pattern", "glob", "update", kind, name}));
  }
  // Only --projectDir is passed; an upgrade that needs a manifest gets it through extra.
  Outcome Upgrade(const std::string& which, std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"metadata", "upgrade", which, "--projectDir", root_};
    a.insert(a.end(), extra.begin(), extra.end());
    return Tool(a);
  }
  // An empty from-prefix with a set target adds prefixes, and a set from-prefix with an empty
  // target strips them; the last test uses both directions.
  Outcome Rename(const std::string& fromRoot, const std::string& root, const std::string& fromType,
                 const std::string& type) {
    return Tool({"metadata", "upgrade", "rename_graphql_prefixes", "--projectDir", root_, "--subgraphManifest",
                 root_ + "/app/subgraph.yaml", "--fromGraphqlRootField", fromRoot, "--graphqlRootField", root,
                 "--fromGraphqlTypeName", fromType, "--graphqlTypeName", type});
  }
  // Every file of the metadata directory and its text.
  std::map<std::string, std::string> Files() {
    // Only direct entries of the metadata directory, keyed by file name. Comparing two snapshots
    // shows whether any file was created, removed or changed.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(meta_)) out[e.path().filename().string()] = ReadAll(e.path());
    return out;
  }
  // generatorExtra sits inside the generator block, so each of its lines must be indented four
  // spaces and end with a newline.
  void Subgraph(const std::string& generatorExtra) {
    WriteAll(dir_.path() / "app/subgraph.yaml",
             "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n" + generatorExtra +
                 "  includePaths:\n    - metadata\n");
  }
};

TEST_F(Lines, AddModelWritesTheGoldenDocumentsAndARerunSkipsBoth) {
  // The first run over all collections must match the golden report and the three golden files
  // byte for byte.
  Outcome r = Add("model", "*");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, ReadAll(kModelTestdata / "golden/add_model.report"));
  for (const char* f : {"Album.vqd", "Artist.vqd", "mydb-types.vqd"})
    EXPECT_EQ(ReadAll(meta_ / f), ReadAll(kModelTestdata / "golden" / f)) << f;

  // The snapshot taken before the rerun proves the rerun only reports both collections as skipped
  // and writes nothing.
  auto before = Files();
  Outcome again = Add("model", "*");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "Skipped collection \"Album\": tracked by Model \"Album\"\n"
            "Skipped collection \"Artist\": tracked by Model \"Artist\"\n");
  EXPECT_EQ(Files(), before);
}

TEST_F(Lines, NothingSelectedOrABadPatternWordFailsAndWritesNothing) {
  auto before = Files();
  // Three failures: a literal "Al*" matches no collection, a glob is case sensitive so "album"
  // misses "Album", and "Glob" is not an accepted pattern word. Each must exit 1 with an "error: "
  // line and leave every file as it was.
  for (const auto& [name, pattern] : std::vector<std::pair<std::string, std::string>>{
           {"Al*", "literal"}, {"album", "glob"}, {"Album", "Glob"}}) {
    Outcome r = Add("model", name, pattern);
    EXPECT_EQ(r.status, 1) << name << " " << pattern;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_EQ(Files(), before) << name << " " << pattern;
  }
  // "?" matches exactly one character, so only Album is selected and Artist gets no file.
  EXPECT_EQ(Add("model", "Al?um").status, 0);
  EXPECT_TRUE(fs::exists(meta_ / "Album.vqd"));
  EXPECT_FALSE(fs::exists(meta_ / "Artist.vqd"));
}

TEST_F(Lines, CommandsAreAQueryForAFunctionAndAMutationForAProcedure) {
  Outcome r = Add("command", "*");
  ASSERT_EQ(r.status, 0) << r.err;
  // The function becomes a Query root field and the procedure a Mutation. The argument mapping
  // "artistId: artist_id" shows the GraphQL camel-case name mapped back to the connector's name.
  std::string fn = ReadAll(meta_ / "ArtistCount.vqd"), proc = ReadAll(meta_ / "InsertAlbum.vqd");
  EXPECT_NE(fn.find("rootFieldName: artistCount\n    rootFieldKind: Query\n"), std::string::npos) << fn;
  EXPECT_NE(fn.find("function: artist_count"), std::string::npos) << fn;
  EXPECT_NE(fn.find("outputType: Int!"), std::string::npos) << fn;
  EXPECT_NE(proc.find("rootFieldKind: Mutation"), std::string::npos) << proc;
  EXPECT_NE(proc.find("artistId: artist_id"), std::string::npos) << proc;
  // The nullable object result: its ObjectType comes with the command.
  EXPECT_NE(proc.find("outputType: Album\n"), std::string::npos) << proc;
  EXPECT_NE(proc.find("kind: ObjectType"), std::string::npos) << proc;
  EXPECT_NE(proc.find("allowExecution: true"), std::string::npos) << proc;
  // The report names the document, its kind of source element, and the file relative to the
  // project.
  EXPECT_NE(r.out.find("Added Command \"InsertAlbum\" (procedure \"insert_album\") in app/metadata/InsertAlbum.vqd\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Lines, RelationshipsJoinBothModelsOnceAndNeedTheirModels) {
  // Without models, adding a relationship is not an error: the foreign key is reported as skipped
  // and the line still exits 0.
  Outcome early = Add("relationship", "Album");
  ASSERT_EQ(early.status, 0) << early.err;
  EXPECT_NE(early.out.find("Skipped foreign key \"FK_AlbumArtistId\" of collection \"Album\""), std::string::npos);

  ASSERT_EQ(Add("model", "*").status, 0);
  std::string artistBefore = ReadAll(meta_ / "Artist.vqd");
  // One foreign key yields two relationships: an Object one on the source Album and an Array one
  // on the target Artist, each in its model's file.
  Outcome r = Add("relationship", "Album");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Added Relationship \"artist\" (Object to Model \"Artist\", foreign key \"FK_AlbumArtistId\") in "
            "app/metadata/Album.vqd\n"
            "Added Relationship \"albums\" (Array to Model \"Album\", foreign key \"FK_AlbumArtistId\") in "
            "app/metadata/Artist.vqd\n");
  std::string artist = ReadAll(meta_ / "Artist.vqd");
  // The Artist document is appended. The old text must be an exact prefix, and what follows starts
  // with the "---" document separator.
  ASSERT_TRUE(artist.starts_with(artistBefore));
  EXPECT_EQ(artist.substr(artistBefore.size()),
            "---\nkind: Relationship\nversion: v1\ndefinition:\n  name: albums\n  sourceType: Artist\n  target:\n"
            "    model:\n      name: Album\n      relationshipType: Array\n  mapping:\n    - source:\n"
            "        fieldPath:\n          - fieldName: artistId\n      target:\n        modelField:\n"
            "          - fieldName: artistId\n");

  auto before = Files();
  // A rerun over all collections finds both relationships already defined and writes nothing.
  Outcome again = Add("relationship", "*");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out,
            "Skipped Relationship \"artist\" on \"Album\": defined already\n"
            "Skipped Relationship \"albums\" on \"Artist\": defined already\n");
  EXPECT_EQ(Files(), before);
  // The key filter: another key of that name selects nothing.
  EXPECT_EQ(Add("relationship", "Album", "glob", {"--fk-name", "nope", "--fk-collection", "Album"}).status, 1);
}

// The array relationship back to a collection whose name is plural already
// gets no second "s".
TEST_F(Lines, ArrayRelationshipToAPluralCollectionKeepsItsName) {
  const fs::path link = meta_ / "mydb.vqd";
  std::string text = ReadAll(link);
  // Every "Album" in the link file becomes "Orders". The loop searches from the start each time
  // and ends because "Orders" contains no "Album".
  for (size_t at; (at = text.find("Album")) != std::string::npos;) text.replace(at, 5, "Orders");
  WriteAll(link, text);
  ASSERT_EQ(Add("model", "*").status, 0);
  Outcome r = Add("relationship", "Orders");
  ASSERT_EQ(r.status, 0) << r.err;
  // The array relationship back to Orders is named "orders", not "orderss".
  EXPECT_NE(r.out.find("Added Relationship \"orders\" (Array to Model \"Orders\""), std::string::npos) << r.out;
}

TEST_F(Lines, UpdateMergesANewColumnAndKeepsEverythingElse) {
  ASSERT_EQ(Add("model", "*").status, 0);
  // With the schema unchanged, update writes nothing and reports each model as up to date.
  Outcome same = Update("model", "*");
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "Model \"Album\" is up to date\nModel \"Artist\" is up to date\n");

  // A comment and a user's own description survive; the schema gains a column.
  std::string album = ReadAll(meta_ / "Album.vqd");
  // 20 is the length of "    - name: albumId\n" (4 + 2 + 6 + 7 + 1), so exactly that line is
  // replaced by itself plus a description.
  album.replace(album.find("    - name: albumId\n"), 20, "    - name: albumId\n      description: mine\n");
  WriteAll(meta_ / "Album.vqd", "# keep me\n" + album);
  std::string link = ReadAll(meta_ / "mydb.vqd");
  // The new String column Label is inserted just before ReleasedAt, at the same indentation as the
  // link's other columns.
  const std::string at = "            ReleasedAt:";
  link.insert(link.find(at), "            Label: {type: {type: named, name: String}}\n");
  WriteAll(meta_ / "mydb.vqd", link);
  auto before = Files();

  Outcome r = Update("model", "Album");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only Album.vqd may change; every other file is compared with the snapshot below.
  EXPECT_EQ(r.out, "Updated Model \"Album\" in app/metadata/Album.vqd\n");
  auto after = Files();
  for (const auto& [name, text] : before)
    if (name != "Album.vqd") {
      EXPECT_EQ(after[name], text) << name;
    }
  const std::string& now = after["Album.vqd"];
  // The comment placed before the first document must stay first, so the model is changed in place
  // rather than written anew.
  EXPECT_TRUE(now.starts_with("# keep me\nkind: ObjectType\n")) << now;
  EXPECT_NE(now.find("description: mine"), std::string::npos);
  for (const char* part : {"    - name: label\n      type: String!\n", "        label:\n          column:\n            name: Label\n",
                           "          - label\n", "        - fieldName: label\n          booleanExpressionType: StringBoolExp\n",
                           "    - fieldName: label\n      orderByDirections:\n", "          aggregateExpression: StringAggExp\n"})
    EXPECT_NE(now.find(part), std::string::npos) << part << "\n" << now;
  // Nothing else of the file moved: only lines were added.
  EXPECT_EQ(now.size(), before["Album.vqd"].size() + std::string("    - name: label\n      type: String!\n"
                                                                  "        label:\n          column:\n            name: Label\n"
                                                                  "          - label\n"
                                                                  "        - fieldName: label\n          booleanExpressionType: StringBoolExp\n"
                                                                  "        - fieldName: label\n          aggregateExpression: StringAggExp\n"
                                                                  "    - fieldName: label\n      orderByDirections:\n        enableAll: true\n")
                                                          .size());

  // A collection gone from the schema: a conflict, nothing written.
  link = ReadAll(meta_ / "mydb.vqd");
  // 23 is the length of "        - name: Artist\n" (8 + 2 + 6 + 6 + 1). Renaming the collection
  // leaves the Artist model pointing at a collection that no longer exists.
  link.replace(link.find("        - name: Artist\n"), 23, "        - name: Artists\n");
  WriteAll(meta_ / "mydb.vqd", link);
  auto gone = Files();
  // A single conflict fails the whole update with status 1, and the snapshot shows that even
  // Album.vqd stays unwritten.
  Outcome failed = Update("model", "*");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("conflict: Model \"Artist\": collection \"Artist\" is no longer in DataConnectorLink \"mydb\""),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(Files(), gone);
}

TEST_F(Lines, UpdateDataConnectorLinkAddsEverythingOnce) {
  // One update of the link plans models, the shared types file, both commands and the
  // relationships together. The rerun must add nothing and change no file.
  Outcome r = Tool(Internal({"update", "dataconnectorlink", "mydb"}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"Album.vqd", "Artist.vqd", "mydb-types.vqd", "ArtistCount.vqd", "InsertAlbum.vqd"})
    EXPECT_TRUE(fs::exists(meta_ / f)) << f;
  EXPECT_NE(r.out.find("Added Relationship \"albums\""), std::string::npos) << r.out;
  auto before = Files();
  Outcome again = Tool(Internal({"update", "dataconnectorlink", "mydb"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("Added"), std::string::npos) << again.out;
  EXPECT_EQ(Files(), before);
}

TEST_F(Lines, NamingFollowsTheGeneratorAndAvoidsTakenNames) {
  // With convention none, column names keep their case (AlbumId), and the prefixes go on every
  // GraphQL type name and root field, the timestamp scalar's type included.
  Subgraph("    namingConvention: none\n    graphqlTypeNamePrefix: App_\n    graphqlRootFieldPrefix: app_\n");
  // A type of another origin holds "Artist": the link's name goes in front.
  WriteAll(meta_ / "other.vqd", "kind: ObjectType\nversion: v1\ndefinition:\n  name: Artist\n  fields: []\n");
  ASSERT_EQ(Add("model", "*").status, 0);
  std::string album = ReadAll(meta_ / "Album.vqd"), artist = ReadAll(meta_ / "Artist.vqd");
  EXPECT_NE(album.find("    - name: AlbumId\n"), std::string::npos) << album;
  EXPECT_NE(album.find("typeName: App_Album\n"), std::string::npos);
  EXPECT_NE(album.find("queryRootField: app_Album\n"), std::string::npos);
  EXPECT_NE(album.find("queryRootField: app_Album_by_AlbumId\n"), std::string::npos);
  EXPECT_NE(artist.find("  name: MydbArtist\n"), std::string::npos) << artist;
  EXPECT_NE(ReadAll(meta_ / "mydb-types.vqd").find("  name: timestamp\n  graphql:\n    typeName: App_timestamp\n"),
            std::string::npos);

  // The snake convention is refused. The error mentions it, and the add exits 1.
  Subgraph("    namingConvention: snake\n");
  Outcome bad = Add("command", "*");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("snake"), std::string::npos);
}

TEST(Naming, NamesAreShapedAndReduced) {
  struct Case {
    std::string in, pascal, camel, reduced;
  };
  // Pascal and Camel drop separators and capitalise the word after each. Reduce turns every other
  // character into "_", puts "_" before a leading digit and maps "" to "_". For example, "../x"
  // gives "___x" for its three non-letters.
  for (const Case& c : std::vector<Case>{
           {"album_id", "AlbumId", "albumId", "album_id"},
           {"albumId", "AlbumId", "albumId", "albumId"},
           {"my-table.v2", "MyTableV2", "myTableV2", "my_table_v2"},
           {"2fa codes", "2faCodes", "2faCodes", "_2fa_codes"},
           {"../x", "X", "x", "___x"},
           {"", "", "", "_"},
       }) {
    EXPECT_EQ(Pascal(c.in), c.pascal) << c.in;
    EXPECT_EQ(Camel(c.in), c.camel) << c.in;
    EXPECT_EQ(Reduce(c.in), c.reduced) << c.in;
  }
  Naming graphql;
  // The default naming puts "_" before a type that would start with a digit, and drops
  // separator-only parts.
  EXPECT_EQ(graphql.Type("2fa codes"), "_2faCodes");
  EXPECT_EQ(graphql.Type("../../etc/passwd"), "EtcPasswd");
  Naming keep{.Keep = true};
  // With Keep, the name is reduced instead: the six characters of "../../" become six underscores
  // and "/" becomes "_".
  EXPECT_EQ(keep.Type("../../etc/passwd"), "______etc_passwd");
}

// Report and conflict lines name files and objects of the project and the
// connector's schema: each is shown escaped, on its line.
TEST(Plan, ReportAndConflictLinesShowOutsideNamesEscaped) {
  // The raw and the expected escaped forms are compared exactly, so each report or conflict line
  // stays a single printed line.
  const std::string hostile = "p\x1b]0;title\x07\x1b[2J\u009b6n\u202e\u2028\nHINT forged";
  const std::string shown = R"(p\e]0;title\a\e[2J\u009b6n\u202e\u2028\nHINT forged)";
  // The project directory does not exist; reporting, and an Apply that stops at a conflict, must
  // not touch the filesystem.
  Project project{.Dir = "/nowhere"};
  Plan plan(project);
  plan.Report("Added Model " + hostile);
  std::ostringstream report;
  plan.PrintReport(report);
  EXPECT_EQ(report.str(), "Added Model " + shown + "\n");

  plan.Conflict("Model " + hostile);
  std::ostringstream out, err;
  // Any conflict makes Apply return an error. Each conflict is written to err behind "conflict: ",
  // and nothing is applied.
  EXPECT_TRUE(plan.Apply(out, err));
  EXPECT_EQ(err.str(), "conflict: Model " + shown + "\n");
}

TEST_F(Lines, UpgradesConvertOnceAndARerunWritesNothing) {
  ASSERT_EQ(Add("model", "*").status, 0);
  // The file holds a leading comment, an old ObjectBooleanExpressionType and a GraphqlConfig. Only
  // the first document may be rewritten, and the comment must stay above it.
  WriteAll(meta_ / "old.vqd", R"(# before the first
kind: ObjectBooleanExpressionType
version: v1
definition:
  name: ArtistOldBoolExp
  objectType: Artist
  dataConnectorName: mydb
  dataConnectorObjectType: Artist
  comparableFields:
    - fieldName: artistId
      operators:
        enableAll: true
  graphql:
    typeName: ArtistOldBoolExp
---
kind: GraphqlConfig
version: v1
definition:
  query:
    rootOperationTypeName: Query
  mutation:
    rootOperationTypeName: Mutation
)");
  // The aggregate upgrade reads this supergraph manifest to reach the subgraph.
  WriteAll(dir_.path() / "supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
  auto untouched = Files();

  Outcome r = Upgrade("20240907_upgrade_object_boolean_expression_types");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Upgraded ObjectBooleanExpressionType \"ArtistOldBoolExp\" to BooleanExpressionType in app/metadata/old.vqd\n");
  // Each comparable field gets the boolean expression of its scalar, IntBoolExp for artistId, from
  // the documents that add model wrote.
  EXPECT_EQ(ReadAll(meta_ / "old.vqd"), R"(# before the first
kind: BooleanExpressionType
version: v1
definition:
  name: ArtistOldBoolExp
  graphql:
    typeName: ArtistOldBoolExp
  operand:
    object:
      type: Artist
      comparableFields:
        - fieldName: artistId
          booleanExpressionType: IntBoolExp
      comparableRelationships: []
  logicalOperators:
    enable: true
  isNull:
    enable: true
---
kind: GraphqlConfig
version: v1
definition:
  query:
    rootOperationTypeName: Query
  mutation:
    rootOperationTypeName: Mutation
)");
  // Every other file, the generated models included, is left byte for byte.
  for (const auto& [name, text] : Files())
    if (name != "old.vqd") {
      EXPECT_EQ(text, untouched[name]) << name;
    }

  Outcome agg = Upgrade("20240907_upgrade_graphqlconfig_aggregate", {"--supergraphManifest", root_ + "/supergraph.yaml"});
  ASSERT_EQ(agg.status, 0) << agg.err;
  // The GraphqlConfig's query section gains the aggregate block with its default field names.
  EXPECT_NE(ReadAll(meta_ / "old.vqd")
                .find("    aggregate:\n      filterInputFieldName: filter_input\n      countFieldName: _count\n"
                      "      countDistinctFieldName: _count_distinct\n"),
            std::string::npos);

  auto done = Files();
  for (const char* which : {"20240907_upgrade_object_boolean_expression_types", "20240907_upgrade_graphqlconfig_aggregate"}) {
    // Rerunning either upgrade through the subgraph manifest finds nothing left to convert and
    // writes nothing.
    Outcome again = Upgrade(which, {"--subgraphManifest", root_ + "/app/subgraph.yaml"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Nothing to upgrade\n") << which;
  }
  EXPECT_EQ(Files(), done);
}

TEST_F(Lines, RenamePrefixesAddsOnceAndRefusesBadNames) {
  ASSERT_EQ(Add("model", "Album").status, 0);
  // Adding prefixes renames type names, input names, root fields, boolean expression and aggregate
  // names alike.
  ASSERT_EQ(Rename("", "app_", "", "App_").status, 0);
  auto once = Files();
  std::string album = once["Album.vqd"];
  for (const char* part : {"typeName: App_Album\n", "inputTypeName: App_AlbumInput\n", "queryRootField: app_album\n",
                           "queryRootField: app_albumByAlbumId\n", "queryRootField: app_albumAggregate\n",
                           "typeName: App_AlbumBoolExp\n", "selectTypeName: App_AlbumAggExp\n"})
    EXPECT_NE(album.find(part), std::string::npos) << part;
  // The second run recognises the names as already prefixed, so it does not prefix them twice.
  Outcome twice = Rename("", "app_", "", "App_");
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, "Nothing to upgrade\n");
  EXPECT_EQ(Files(), once);

  // The prefix "a-" would make "a-app_album", which is not a GraphQL name, so the run fails and no
  // file is written.
  Outcome bad = Rename("", "a-", "", "");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("not a GraphQL name: \"a-app_album\""), std::string::npos) << bad.err;
  EXPECT_EQ(Files(), once);

  // Stripping both prefixes restores the plain root field name "album".
  ASSERT_EQ(Rename("app_", "", "App_", "").status, 0);
  EXPECT_NE(ReadAll(meta_ / "Album.vqd").find("queryRootField: album\n"), std::string::npos);
}

}  // namespace
}  // namespace qox::pemrith::tool::generate_test
