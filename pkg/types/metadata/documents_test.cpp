/*
 * Tests for reading metadata documents from .vqd files and for writing the build JSON. ReadVQDFile
 * splits one file into its YAML documents, and each result carries the file path. ReadVQDFiles
 * expands include paths into files, reads them in a thread pool and reports the first failure in
 * reading order. The tests check that the pool is bounded by the process's CPU affinity.
 * WriteBuildJSON and the V2SubgraphObject JSON codec write only declared keys, in field-table
 * order. Every test works in a harness TempDir, so the paths are absolute and error messages show
 * them relative to the working directory.
 */
#include "pkg/types/metadata/documents.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/types/metadata/roundtrip_test.h"
#include "pkg/types/metadata/vqd_file.h"
#include "tests/support/harness.h"

namespace qox::metadata::documents_test {
namespace {

namespace fs = std::filesystem;
using testing::FromYAML;
using testing::ToJSON;
using qox::testing::WriteAll;

TEST(VQDFile, DocumentsInOrderWithTheFilePath) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "a.vqd").string();
  WriteAll(path,
            "kind: ObjectType\nversion: v1\ndefinition:\n  name: A\n"
            "---\n"
            "kind: Model\ndefinition:\n  name: B\n"
            "---\n"
            "kind: TypePermissions\n");
  auto objs = ReadVQDFile<V2SubgraphObject>(path);
  ASSERT_TRUE(objs) << objs.error().Message();
  ASSERT_EQ(objs->size(), 3u);
  const char* kinds[] = {"ObjectType", "Model", "TypePermissions"};
  for (size_t i = 0; i < 3; ++i) {
    const auto& o = (*objs)[i];
    EXPECT_EQ(o.Val.Kind.Val, kinds[i]);
    EXPECT_EQ(o.FilePath, path);
    EXPECT_FALSE(o.Line);
    EXPECT_FALSE(o.HeadComment);
  }
  EXPECT_EQ((*objs)[1].Val.Kind.Line, 6);
  EXPECT_EQ(*(*objs)[1].Val.Definition->Val->Name->Val, "B");

  // An empty file, and a file holding only a comment, both read as zero documents, not as an
  // error.
  std::string empty = (dir.path() / "empty.vqd").string();
  WriteAll(empty, "");
  auto none = ReadVQDFile<V2SubgraphObject>(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  WriteAll(empty, "# only a comment\n");
  EXPECT_TRUE(ReadVQDFile<V2SubgraphObject>(empty)->empty());
}

// One bad document fails the whole file, not just that document, even though valid documents
// surround it.
TEST(VQDFile, AFailingDocumentFailsTheFile) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "bad.vqd").string();
  // The second document holds a list where text is wanted; the third is not YAML.
  for (std::string second : {"kind: [a]\n", "kind: x\ndefinition: {name: [\n"}) {
    WriteAll(path, "kind: ObjectType\n---\n" + second + "---\nkind: Model\n");
    auto objs = ReadVQDFile<V2SubgraphObject>(path);
    ASSERT_FALSE(objs);
    std::string rel = fsutil::RelativeToWorkingDir(path);
    // The decode error names the path relative to the working directory, in quotes, and carries a
    // "line " position from the YAML decoder.
    EXPECT_NE(objs.error().Message().find("Error decoding VQD file \"" + rel + "\": "), std::string::npos)
        << objs.error().Message();
    EXPECT_NE(objs.error().Message().find("line "), std::string::npos) << objs.error().Message();
  }
  // A file that cannot be opened gives a read error instead of a decode error; rfind at position 0
  // checks that the message starts with that prefix.
  auto missing = ReadVQDFile<V2SubgraphObject>((dir.path() / "nope.vqd").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("Error reading VQD file \"", 0), 0u) << missing.error().Message();
}

// A directory is walked recursively and only names ending exactly in ".vqd" are read, so x.VQD and
// x.vqd.bak are skipped. A bare ".vqd" counts. notes.yaml is skipped even though it is named
// directly.
TEST(VQDFile, IncludePathsAreWalkedInByteOrder) {
  qox::testing::TempDir dir;
  auto at = [&](const char* rel) { return (dir.path() / rel).string(); };
  fs::create_directories(dir.path() / "md" / "sub");
  WriteAll(at("md/b.vqd"), "kind: B\n");
  WriteAll(at("md/a.vqd"), "kind: A1\n---\nkind: A2\n");
  WriteAll(at("md/Z.vqd"), "kind: Z\n");
  WriteAll(at("md/sub/c.vqd"), "kind: C\n");
  WriteAll(at("md/x.VQD"), "kind: skipped\n");
  WriteAll(at("md/x.vqd.bak"), "kind: skipped\n");
  WriteAll(at("md/.vqd"), "kind: Dot\n");
  WriteAll(at("one.vqd"), "kind: One\n");
  WriteAll(at("notes.yaml"), "kind: skipped\n");

  // Include paths are resolved against the base directory given as the second argument.
  auto objs = ReadVQDFiles<V2SubgraphObject>({"one.vqd", "md", "notes.yaml"}, dir.path().string());
  ASSERT_TRUE(objs) << objs.error().Message();
  std::vector<std::string> kinds;
  for (const auto& o : *objs) kinds.push_back(o.Val.Kind.Val);
  // Byte order puts '.' (0x2E) before 'Z' (0x5A) before 'a' and 'b', and the sub directory sorts
  // after b.vqd, so C comes last. Documents within a.vqd keep their file order (A1, A2).
  EXPECT_EQ(kinds, (std::vector<std::string>{"One", "Dot", "Z", "A1", "A2", "B", "C"}));
  EXPECT_EQ(objs->back().FilePath, at("md/sub/c.vqd"));

  // One missing include path fails the whole read, even though "md" is fine.
  auto missing = ReadVQDFiles<V2SubgraphObject>({"md", "gone"}, dir.path().string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Path \"" + fsutil::RelativeToWorkingDir(at("gone")) + "\" does not exist");

  // The first failure in reading order wins, whatever thread read it.
  WriteAll(at("md/b.vqd"), "kind: [bad]\n");
  WriteAll(at("md/sub/c.vqd"), "kind: {bad: 1}\n");
  // Both b.vqd and c.vqd now fail and "gone" is missing, yet the message names b.vqd, the earliest
  // bad file in reading order.
  auto bad = ReadVQDFiles<V2SubgraphObject>({"md", "gone"}, dir.path().string());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find(Quote(fsutil::RelativeToWorkingDir(at("md/b.vqd")))), std::string::npos)
      << bad.error().Message();
}

// The reader's threads follow the CPUs the process may run on (a one-core
// taskset, a container's CPU set), not the machine's count.
TEST(VQDFile, ReadThreadsFollowTheUsableCPUs) {
  // The starting mask is saved so that each round can restore it.
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) cpus.push_back(c);
  // Counts the distinct threads that ran at least one of the n steps of ParallelFor.
  auto threadsUsed = [](size_t n) {
    std::mutex mu;
    std::set<std::thread::id> ids;
    detail::ParallelFor(n, [&](size_t) {
      // Long enough a step that every thread of the pool takes some.
      std::this_thread::yield();
      std::lock_guard lk(mu);
      ids.insert(std::this_thread::get_id());
    });
    return ids.size();
  };
  // Pins the process to the first 1, then the first 2, usable CPUs; a size is skipped when fewer
  // CPUs are usable.
  for (size_t allowed : {size_t{1}, size_t{2}}) {
    if (cpus.size() < allowed) continue;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    size_t most = 0;
    // Keeps the largest of five rounds, because a single round may by chance use fewer threads
    // than the pool holds.
    for (int round = 0; round < 5; ++round) most = std::max(most, threadsUsed(400));
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_LE(most, allowed);
  }
}

// The first name gets the three config objects and the second gets an empty object list. The date
// argument becomes CompatibilityConfig's "date".
TEST(BuildDocument, NewProjectGolden) {
  V2Metadata md = FullInitMetadata("globals", "app", "2024-06-30");
  auto json = WriteBuildJSON(md);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json,
            R"({"version":"v2","subgraphs":[{"name":"globals","objects":[)"
            R"({"kind":"AuthConfig","version":"v2","definition":{"mode":{"noAuth":{"role":"admin","sessionVariables":{}}}}},)"
            R"({"kind":"CompatibilityConfig","date":"2024-06-30"},)"
            R"({"kind":"GraphqlConfig","version":"v1","definition":{"query":{"rootOperationTypeName":"Query",)"
            R"("argumentsInput":{"fieldName":"args"},"limitInput":{"fieldName":"limit"},"offsetInput":{"fieldName":"offset"},)"
            R"("filterInput":{"fieldName":"where","operatorNames":{"and":"_and","or":"_or","not":"_not","isNull":"_is_null"}},)"
            R"("orderByInput":{"fieldName":"order_by","enumDirectionValues":{"asc":"Asc","desc":"Desc"},)"
            R"("enumTypeNames":[{"directions":["Asc","Desc"],"typeName":"OrderBy"}]},)"
            R"("aggregate":{"filterInputFieldName":"filter_input","countFieldName":"_count","countDistinctFieldName":"_count_distinct"}},)"
            R"("mutation":{"rootOperationTypeName":"Mutation"}}}]},)"
            R"({"name":"app","objects":[]}]})");

  // An empty subgraph name leaves that subgraph out entirely, so two empty names give an empty
  // list.
  EXPECT_EQ(*WriteBuildJSON(FullInitMetadata("", "", "d")), R"({"version":"v2","subgraphs":[]})");
  EXPECT_EQ(*WriteBuildJSON(FullInitMetadata("", "app", "d")),
            R"({"version":"v2","subgraphs":[{"name":"app","objects":[]}]})");
}

// Each case decodes YAML into a V2SubgraphObject and re-encodes it as JSON.
TEST(BuildDocument, ObjectsKeepDeclaredKeysInTableOrder) {
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      // undeclared keys dropped at both levels; a missing kind is ""
      {"definition:\n  name: x\n  colour: red\nextra: 1\n", R"({"kind":"","definition":{"name":"x"}})"},
      // the table's order, whatever the file's; "date" second
      {"version: v1\ndate: 2024-01-01\nkind: CompatibilityConfig\n",
       R"({"kind":"CompatibilityConfig","date":"2024-01-01","version":"v1"})"},
      {"kind: AuthConfig\nversion: v2\ndefinition:\n  mode:\n    noAuth:\n      role: admin\n      sessionVariables: {}\n  allowRoleEmulationBy: admin\n",
       R"({"kind":"AuthConfig","version":"v2","definition":{"allowRoleEmulationBy":"admin","mode":{"noAuth":{"role":"admin","sessionVariables":{}}}}})"},
      {"kind: Model\ndefinition:\n  source: Albums\n", R"({"kind":"Model","definition":{"source":"Albums"}})"},
      {"kind: Model\ndefinition:\n  source:\n    dataConnectorName: db\n    collection: albums\n",
       R"({"kind":"Model","definition":{"source":{"dataConnectorName":"db","collection":"albums"}}})"},
      {"kind: DataConnectorLink\ndefinition:\n  headers:\n    b: {value: \"2\"}\n    a: {valueFromEnv: A}\n",
       R"({"kind":"DataConnectorLink","definition":{"headers":{"a":{"valueFromEnv":"A"},"b":{"value":"2"}}}})"},
      {"kind: X\ndefinition:\n  description: \"<a & b>\"\n",
       R"({"kind":"X","definition":{"description":"\u003ca \u0026 b\u003e"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(ToJSON(FromYAML<V2SubgraphObject>(c.yaml)), c.json);
  }
}

// Reading JSON and writing it back reproduces each document byte for byte, so the key order in
// each literal is also the table order.
TEST(BuildDocument, TheReadFormHoldsEveryKind) {
  // One document per family of keys: each comes out of the build document
  // with the keys and values it went in with.
  const char* docs[] = {
      R"({"kind":"ObjectType","version":"v1","definition":{"name":"Album","fields":[{"name":"id","type":"Int!"}],"globalIdFields":["id"],"graphql":{"typeName":"Album"},"description":"d","dataConnectorTypeMapping":[{"dataConnectorName":"db","dataConnectorObjectType":"album","fieldMapping":{"id":{"column":{"name":"album_id"}}}}]}})",
      R"({"kind":"BooleanExpressionType","version":"v1","definition":{"name":"AlbumBoolExp","graphql":{"typeName":"AlbumBoolExp"},"operand":{"object":{"type":"Album","comparableFields":[{"fieldName":"id","booleanExpressionType":"IntBoolExp"}],"comparableRelationships":[]}},"logicalOperators":{"enable":true},"isNull":{"enable":true}}})",
      R"({"kind":"Model","version":"v1","definition":{"name":"Albums","objectType":"Album","arguments":[],"source":{"dataConnectorName":"db","collection":"album"},"filterExpressionType":"AlbumBoolExp","orderableFields":[{"fieldName":"id","orderByDirections":{"enableAll":true}}],"aggregateExpression":"AlbumAgg"}})",
      R"({"kind":"ModelPermissions","version":"v1","definition":{"permissions":[{"role":"admin","select":{"filter":null}}],"modelName":"Albums"}})",
      R"({"kind":"TypePermissions","version":"v1","definition":{"typeName":"Album","permissions":[{"role":"admin","output":{"allowedFields":["id"]}}]}})",
      R"({"kind":"Relationship","version":"v1","definition":{"name":"tracks","sourceType":"Album","target":{"model":{"name":"Tracks","relationshipType":"Array"}},"mapping":[{"source":{"fieldPath":[{"fieldName":"id"}]},"target":{"modelField":[{"fieldName":"albumId"}]}}]}})",
      R"({"kind":"ScalarType","version":"v1","definition":{"name":"Int","dataConnectorScalarType":"int4","representation":"Int","count":{"enable":true},"countDistinct":{"enable":false},"globalIdSource":true,"outputType":"Int","deprecated":{"reason":"old"},"commandName":"c","pre":"x"}})",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    V2SubgraphObject o;
    // ReadJSON returns an Err that is false on success.
    ASSERT_FALSE(types::ReadJSON(doc, o));
    EXPECT_EQ(ToJSON(o), doc);
  }
}

// Empty subgraph and object lists are written as [] rather than null or an absent key.
TEST(BuildDocument, SubgraphsAndObjectsAreNeverNull) {
  EXPECT_EQ(*WriteBuildJSON(NewV2Metadata({})), R"({"version":"v2","subgraphs":[]})");
  V2Subgraph sg = NewV2Subgraph(types::SrcInfoVal(std::string("s")), {});
  EXPECT_EQ(*WriteBuildJSON(NewV2Metadata({sg})), R"({"version":"v2","subgraphs":[{"name":"s","objects":[]}]})");
}

}  // namespace
}  // namespace qox::metadata::documents_test
