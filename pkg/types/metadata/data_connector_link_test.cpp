/*
 * Tests for the data connector link records, driven through the read and write helpers of
 * roundtrip_test.h plus a local FromJSON. A full YAML link is read, written back byte for byte,
 * converted through JSON and compared. New links and their environment variable names are checked
 * against fixed text, and schema snapshots are compared with extra, reordered and absent keys.
 * Opaque capability objects are checked for exact numbers, sorted output and order-free equality
 * over a table of edge cases, deep type nesting must end in an error, and Cast is shown to keep
 * only the keys the target record declares.
 */
#include "pkg/types/metadata/data_connector_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "pkg/printf/printf.h"

#include "pkg/types/metadata/roundtrip_test.h"
#include "tests/support/connector_link_doc.h"

namespace qox::metadata::data_connector_link_test {
namespace {

using namespace testing;  // the checks of roundtrip_test.h

// Reads text as JSON into a value-initialized T and records a test failure, with the text and the
// error message, when reading fails. The partly filled record is returned either way, so the
// caller's later checks still run.
template <class T>
T FromJSON(std::string_view text) {
  T out{};
  Err err = types::ReadJSON(text, out);
  EXPECT_FALSE(err) << text << "\n" << (err ? err.Message() : "");
  return out;
}

// Every record of the link document, each key present once.
constexpr std::string_view kFullLink =
    "kind: DataConnectorLink\n"
    "version: v1\n"
    "definition:\n"
    "  name: mypg\n"
    "  url:\n"
    "    singleUrl:\n"
    "      value: http://localhost:8080\n"
    "    readWriteUrls:\n"
    "      read:\n"
    "        valueFromEnv: APP_MYPG_READ_URL\n"
    "      write:\n"
    "        value: http://write\n"
    "        valueFromEnv: APP_MYPG_WRITE_URL\n"
    "  headers:\n"
    "    Authorization:\n"
    "      valueFromEnv: APP_MYPG_AUTHORIZATION_HEADER\n"
    "    X-Trace:\n"
    "      value: \"on\"\n"
    "  schema:\n"
    "    version: v0.1\n"
    "    schema:\n"
    "      scalar_types:\n"
    "        Int:\n"
    "          representation:\n"
    "            type: enum\n"
    "            one_of:\n"
    "              - low\n"
    "              - high\n"
    "          aggregate_functions:\n"
    "            max:\n"
    "              result_type:\n"
    "                type: nullable\n"
    "                underlying_type:\n"
    "                  type: named\n"
    "                  name: Int\n"
    "          comparison_operators:\n"
    "            _eq:\n"
    "              type: equal\n"
    "            _in:\n"
    "              type: in\n"
    "              argument_type:\n"
    "                type: array\n"
    "                element_type:\n"
    "                  type: named\n"
    "                  name: Int\n"
    "      object_types:\n"
    "        album:\n"
    "          description: an album\n"
    "          fields:\n"
    "            id:\n"
    "              description: key\n"
    "              type:\n"
    "                type: named\n"
    "                name: Int\n"
    "              arguments:\n"
    "                limit:\n"
    "                  description: at most\n"
    "                  type:\n"
    "                    type: named\n"
    "                    name: Int\n"
    "      collections:\n"
    "        - name: album\n"
    "          description: albums\n"
    "          arguments: {}\n"
    "          type: album\n"
    "          uniqueness_constraints:\n"
    "            album_pk:\n"
    "              unique_columns:\n"
    "                - id\n"
    "          foreign_keys:\n"
    "            artist_fk:\n"
    "              column_mapping:\n"
    "                artist_id: id\n"
    "              foreign_collection: artist\n"
    "      functions:\n"
    "        - name: now\n"
    "          arguments: {}\n"
    "          result_type:\n"
    "            type: named\n"
    "            name: Timestamp\n"
    "      procedures:\n"
    "        - name: insert_album\n"
    "          description: adds one\n"
    "          arguments:\n"
    "            title:\n"
    "              type:\n"
    "                type: named\n"
    "                name: String\n"
    "          result_type:\n"
    "            type: predicate\n"
    "            object_type_name: album\n"
    "    capabilities:\n"
    "      version: \"0.1.6\"\n"
    "      capabilities:\n"
    "        query:\n"
    "          aggregates: {}\n"
    "          variables: {}\n"
    "          explain: {}\n"
    "          nested_fields:\n"
    "            filter_by: {}\n"
    "            order_by: {}\n"
    "            aggregates: {}\n"
    "        mutation:\n"
    "          transactional: {}\n"
    "          explain: {}\n"
    "        relationships:\n"
    "          relation_comparisons: {}\n"
    "          order_by_aggregate: {}\n"
    "  argumentPresets:\n"
    "    - argument: headers\n"
    "      value:\n"
    "        httpHeaders:\n"
    "          forward:\n"
    "            - x-trelvo-oauth2-services\n"
    "          additional: {}\n"
    "  responseHeaders:\n"
    "    headersField: headers\n"
    "    resultField: response\n"
    "    forwardHeaders:\n"
    "      - X-Request-Id\n";

TEST(DataConnectorLink, EveryRecordRoundTrips) {
  DataConnectorLink link = FromYAML<DataConnectorLink>(kFullLink);
  // The writer must reproduce kFullLink exactly, so every mapping in it lists its keys in the
  // order of its record's Fields() and spells each scalar as the writer would.
  EXPECT_EQ(ToYAML(link), kFullLink);
  // Both URL forms and both EnvironmentValue keys stay.
  const auto& url = link.Definition.Val.URL.Val;
  // ASSERT rather than EXPECT: the next line dereferences ReadWriteUrls, which would be invalid if
  // either URL form had been dropped.
  ASSERT_TRUE(url.SingleURL && url.ReadWriteUrls);
  EXPECT_TRUE(url.ReadWriteUrls->Val->Write.Val.Value && url.ReadWriteUrls->Val->Write.Val.ValueFromEnv);

  // JSON carries no positions, so the trip back is checked with types::Equal, which ignores them,
  // and by writing both formats again and matching the first output.
  std::string json = ToJSON(link);
  DataConnectorLink back = FromJSON<DataConnectorLink>(json);
  EXPECT_TRUE(types::Equal(link, back));
  EXPECT_EQ(ToYAML(back), kFullLink);
  EXPECT_EQ(ToJSON(back), json);

  // A nested type reference keeps its position at every level.
  const ScalarType& intType = *link.Definition.Val.Schema.Val.Schema.Val.ScalarTypes.Val.Find("Int");
  const Type& t = *intType.ComparisonOperators.Val.Find("_in")->ArgumentType->Val;
  EXPECT_EQ(t.Type_.Val, "array");
  // Positions count from one: the element type's name sits on the 45th line of kFullLink, under
  // the argument_type of "_in".
  EXPECT_EQ(t.ElementType->Val->Name->Line, 45);

  // A link of another kind still reads; nothing looks at "kind".
  auto other = FromYAML<DataConnectorLink>("kind: Model\ndefinition: {name: x}\n");
  EXPECT_EQ(other.Kind.Val, "Model");
  EXPECT_EQ(other.Definition.Val.Name.Val, "x");
}

TEST(DataConnectorLink, URLClassRoundTrips) {
  RoundTrip<URLClass>(
      "singleUrl:\n  valueFromEnv: ONE\nreadWriteUrls:\n  read:\n    value: r\n  write:\n    value: w\n"
      "value: http://v\nvalueFromEnv: V\n",
      "",
      R"({"singleUrl":{"valueFromEnv":"ONE"},"readWriteUrls":{"read":{"value":"r"},"write":{"value":"w"}},)"
      R"("value":"http://v","valueFromEnv":"V"})");
  RoundTrip<EnvironmentValue>("value: a\nvalueFromEnv: B\n", "", R"({"value":"a","valueFromEnv":"B"})");
}

TEST(DataConnectorLink, NewLink) {
  const char* wantYAML = qox::testing::kNewLinkYAML;
  // The empty snapshot writes its maps and lists as {} and [], the capabilities version as empty
  // text, and query and mutation as empty objects. Absent optional members such as relationships,
  // singleUrl and argumentPresets are left out.
  const char* wantJSON =
      R"({"kind":"DataConnectorLink","version":"v1","definition":{"name":"mypg","url":{"readWriteUrls":)"
      R"({"read":{"valueFromEnv":"APP_MYPG_READ_URL"},"write":{"valueFromEnv":"APP_MYPG_WRITE_URL"}}},)"
      R"("headers":{"Authorization":{"valueFromEnv":"APP_MYPG_AUTHORIZATION_HEADER"}},)"
      R"("schema":{"version":"v0.1","schema":{"scalar_types":{},"object_types":{},"collections":[],"functions":[],)"
      R"("procedures":[]},"capabilities":{"version":"","capabilities":{"query":{},"mutation":{}}}}}})";
  // Link "mypg" in subgraph "app" yields the APP_MYPG_* names seen in wantJSON, placed under
  // readWriteUrls and the Authorization header.
  DataConnectorLink link = NewDataConnectorLink("mypg", "app");
  EXPECT_EQ(ToYAML(link), wantYAML);
  EXPECT_EQ(ToJSON(link), wantJSON);
  EXPECT_TRUE(types::Equal(FromYAML<DataConnectorLink>(wantYAML), link));
  EXPECT_TRUE(types::Equal(FromJSON<DataConnectorLink>(wantJSON), link));

  // The subgraph name comes first and the link name second: ("my_pg", "App2") gives APP2_MY_PG_*,
  // with the underscore inside the link name kept.
  auto env = ConnectorEnvVars("my_pg", "App2");
  EXPECT_EQ(env.ReadURL, "APP2_MY_PG_READ_URL");
  EXPECT_EQ(env.WriteURL, "APP2_MY_PG_WRITE_URL");
  EXPECT_EQ(env.AuthorizationHeader, "APP2_MY_PG_AUTHORIZATION_HEADER");
  // Names are upper-cased character by character, hyphens kept.
  EXPECT_EQ(ConnectorEnvVars("pg", "my-app").ReadURL, "MY-APP_PG_READ_URL");
  // Upper-casing is Unicode-aware, so ä becomes Ä instead of passing through unchanged.
  EXPECT_EQ(ConnectorEnvVars("bäse", "app").WriteURL, "APP_BÄSE_WRITE_URL");

  // Presets are written only when there is at least one.
  types::List<DataConnectorArgumentPreset> presets;
  DataConnectorArgumentPreset preset;
  preset.Argument = types::SrcInfoVal(std::string("headers"));
  preset.Value.Val.HTTPHeaders.Val.Forward =
      types::SrcInfoVal(types::List<std::string>::Of({"x-trelvo-oauth2-services"}));
  presets.Add(std::move(preset));
  auto withPreset = NewDataConnectorLink("mypg", "app", presets);
  EXPECT_TRUE(ToYAML(withPreset).ends_with(
      "  argumentPresets:\n"
      "    - argument: headers\n"
      "      value:\n"
      "        httpHeaders:\n"
      "          forward:\n"
      "            - x-trelvo-oauth2-services\n"
      "          additional: {}\n"));
  // An empty preset list leaves ArgumentPresets unset rather than set to an empty list, so the key
  // is not written at all.
  EXPECT_FALSE(NewDataConnectorLink("mypg", "app", {}).Definition.Val.ArgumentPresets);
}

// A schema answer as a connector sends it, with keys no record declares at
// the top, in a scalar type, in a collection and in a type reference.
constexpr std::string_view kSchemaWithExtras = R"({
  "scalar_types": {"Int": {"aggregate_functions": {}, "comparison_operators": {"_eq": {"type": "equal"}}, "vendor": 1}},
  "object_types": {"album": {"fields": {"id": {"type": {"type": "named", "name": "Int", "nullable_hint": true}}}}},
  "collections": [{"name": "album", "arguments": {}, "type": "album", "uniqueness_constraints": {},
                   "foreign_keys": {}, "relational_mutations": ["insert"]}],
  "functions": [],
  "procedures": [],
  "capabilities_hint": {"deep": [1, 2]}
})";
constexpr std::string_view kSchemaPlain = R"({
  "procedures": [],
  "functions": [],
  "collections": [{"name": "album", "arguments": {}, "type": "album", "uniqueness_constraints": {}, "foreign_keys": {}}],
  "object_types": {"album": {"fields": {"id": {"type": {"name": "Int", "type": "named"}}}}},
  "scalar_types": {"Int": {"comparison_operators": {"_eq": {"type": "equal"}}, "aggregate_functions": {}}}
})";

TEST(DataConnectorLink, SnapshotComparison) {
  auto withExtras = FromJSON<SchemaResponse>(kSchemaWithExtras);
  auto plain = FromJSON<SchemaResponse>(kSchemaPlain);
  // The two answers differ only in undeclared keys and key order. Reading drops vendor,
  // nullable_hint, relational_mutations and capabilities_hint, so both give equal records that
  // also write the same JSON.
  EXPECT_TRUE(types::Equal(withExtras, plain));
  EXPECT_EQ(ToJSON(withExtras), ToJSON(plain));
  EXPECT_EQ(ToJSON(withExtras).find("vendor"), std::string::npos);

  SchemaAndCapabilitiesV01 stored, fresh;
  stored.Version.Val = fresh.Version.Val = std::string(kSnapshotVersion);
  stored.Schema.Val = withExtras;
  fresh.Schema.Val = plain;
  // The stored snapshot as the file holds it, read and converted through JSON.
  auto storedBack = types::Cast<SchemaAndCapabilitiesV01>(FromYAML<SchemaAndCapabilitiesV01>(ToYAML(stored)));
  ASSERT_TRUE(storedBack);
  EXPECT_TRUE(SnapshotsEqual(*storedBack, fresh));

  // An absent list or map differs from an empty one.
  auto noFunctions = fresh;
  // Assigning {} leaves the list unset, while fresh's functions were read from [] and are set but
  // empty. That difference alone makes the snapshots unequal.
  noFunctions.Schema.Val.Functions.Val = {};
  EXPECT_FALSE(SnapshotsEqual(*storedBack, noFunctions));
  auto noScalars = fresh;
  noScalars.Schema.Val.ScalarTypes.Val = {};
  EXPECT_FALSE(SnapshotsEqual(fresh, noScalars));
  // List order counts; map order does not.
  auto twoCollections = FromJSON<SchemaResponse>(
      R"({"collections":[{"name":"a"},{"name":"b"}],"object_types":{"x":{},"y":{}}})");
  auto swapped = FromJSON<SchemaResponse>(R"({"collections":[{"name":"b"},{"name":"a"}],"object_types":{"y":{},"x":{}}})");
  auto mapsSwapped = FromJSON<SchemaResponse>(R"({"collections":[{"name":"a"},{"name":"b"}],"object_types":{"y":{},"x":{}}})");
  // Swapping the two collections reverses a list and breaks equality; swapping the object_types
  // entries only reorders a map and keeps it.
  EXPECT_FALSE(types::Equal(twoCollections, swapped));
  EXPECT_TRUE(types::Equal(twoCollections, mapsSwapped));

  // Keys differing only in letter case read as the declared key from JSON,
  // but not from YAML.
  auto upper = FromJSON<SchemaResponse>(R"({"Scalar_Types":{"Int":{}},"FUNCTIONS":[]})");
  EXPECT_TRUE(upper.ScalarTypes.Val.Find("Int"));
  EXPECT_TRUE(upper.Functions.Val.IsSet());
  EXPECT_FALSE(FromYAML<SchemaResponse>("Scalar_Types: {Int: {}}\n").ScalarTypes.Val.IsSet());
}

// JSON null on an optional member leaves it absent. Keys inside opaque objects are written sorted,
// 2.0 is written as 2, and integers beyond a double's exact range keep every digit through JSON,
// YAML and Cast.
TEST(DataConnectorLink, OpaqueCapabilities) {
  constexpr std::string_view answer = R"({
    "version": "0.1.6",
    "capabilities": {
      "query": {
        "aggregates": {"filter_by": {}, "count": 2.0},
        "variables": {},
        "explain": null,
        "nested_fields": {"filter_by": {"z": [1, {"b": 9007199254740993, "a": 18446744073709551615}], "a": -5.25}}
      },
      "mutation": {},
      "relationships": null
    }
  })";
  const std::string wantJSON =
      R"({"version":"0.1.6","capabilities":{"query":{"aggregates":{"count":2,"filter_by":{}},"variables":{},)"
      R"("nested_fields":{"filter_by":{"a":-5.25,"z":[1,{"a":18446744073709551615,"b":9007199254740993}]}}},)"
      R"("mutation":{}}})";
  auto caps = FromJSON<CapabilitiesResponse>(answer);
  EXPECT_FALSE(caps.Capabilities.Val.Query.Val.Explain);  // null: absent
  EXPECT_FALSE(caps.Capabilities.Val.Relationships);
  // wantJSON has no explain or relationships key. Inside opaque objects the keys come out sorted
  // (count before filter_by, a before z), while declared record keys keep their Fields() order
  // (aggregates, variables, nested_fields).
  EXPECT_EQ(ToJSON(caps), wantJSON);
  EXPECT_EQ(ToYAML(caps),
            "version: \"0.1.6\"\n"
            "capabilities:\n"
            "  query:\n"
            "    aggregates:\n"
            "      count: 2\n"
            "      filter_by: {}\n"
            "    variables: {}\n"
            "    nested_fields:\n"
            "      filter_by:\n"
            "        a: -5.25\n"
            "        z:\n"
            "          - 1\n"
            "          - a: 18446744073709551615\n"
            "            b: 9007199254740993\n"
            "  mutation: {}\n");

  // Through the file and back, and through Cast, nothing changes.
  auto fromFile = FromYAML<CapabilitiesResponse>(ToYAML(caps));
  EXPECT_TRUE(types::Equal(fromFile, caps));
  EXPECT_EQ(ToJSON(fromFile), wantJSON);
  auto cast = types::Cast<CapabilitiesResponse>(fromFile);
  ASSERT_TRUE(cast);
  EXPECT_EQ(ToJSON(*cast), wantJSON);

  // Equality: keys in any order, 2 equals 2.0, integers compared exactly.
  auto reordered = FromJSON<CapabilitiesResponse>(
      R"({"capabilities":{"mutation":{},"query":{"variables":{},"aggregates":{"count":2,"filter_by":{}},)"
      R"("nested_fields":{"filter_by":{"a":-5.25,"z":[1,{"a":18446744073709551615,"b":9007199254740993}]}}}},)"
      R"("version":"0.1.6"})");
  EXPECT_TRUE(types::Equal(caps, reordered));
  // Replaces the 16 digits of 9007199254740993 with 9007199254740992. As doubles both round to the
  // same value, so an inequality here shows that the integers are compared exactly.
  auto offByOne = FromJSON<CapabilitiesResponse>(std::string(wantJSON).replace(wantJSON.find("9007199254740993"), 16,
                                                                                "9007199254740992"));
  EXPECT_FALSE(types::Equal(caps, offByOne));

  // An opaque object must be a mapping.
  EXPECT_EQ(YAMLError<QueryCapabilities>("aggregates: [1]\nexplain: true\n"),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!seq into map[string]interface {}\n"
            "  line 2: cannot unmarshal !!bool `true` into map[string]interface {}");
  QueryCapabilities q;
  // From JSON, the mapping check names the offending field, and a string where a mapping is
  // required fails the whole read.
  Err err = types::ReadJSON(R"({"variables":"yes"})", q);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal string into field \"variables\" of type map[string]interface {}");
}

// Equality of opaque objects, case by case; each case is also compared with
// both mappings grown to more entries than are scanned (in a different order
// on each side), so that the lookup by key answers as the scan does.
TEST(DataConnectorLink, OpaqueEquality) {
  using V = types::Value;
  using M = V::Map;
  using L = V::List;
  // NaN never equals itself, so a NaN key matches no key on the other side.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    M a, b;
    bool equal;
  };
  // Each case gives both mappings and the expected result of ==. Traced: {x:1, x:1} against {x:1,
  // y:2} is equal because both have two entries and each left x finds the right's first x with
  // value 1. {x:1, y:2} against {x:1, x:1} is unequal because no right entry has key y.
  const Case cases[] = {
      {"same entries in another order", M{{"x", 1}, {"y", "t"}, {"z", nullptr}}, M{{"z", nullptr}, {"x", 1}, {"y", "t"}},
       true},
      {"a value differs", M{{"x", 1}, {"y", "t"}}, M{{"y", "u"}, {"x", 1}}, false},
      {"a key differs", M{{"x", 1}, {"y", 2}}, M{{"x", 1}, {"Y", 2}}, false},
      {"one entry more", M{{"x", 1}}, M{{"x", 1}, {"y", 1}}, false},
      {"2 and 2.0", M{{"n", 2}}, M{{"n", 2.0}}, true},
      {"2 and 2.5", M{{"n", 2}}, M{{"n", 2.5}}, false},
      {"an integer beyond a double's precision", M{{"n", int64_t{9007199254740993}}},
       M{{"n", 9007199254740992.0}}, false},
      {"the largest unsigned and 2^64", M{{"n", uint64_t{18446744073709551615u}}}, M{{"n", 0x1p64}}, false},
      {"an unsigned and its double", M{{"n", uint64_t{1} << 63}}, M{{"n", 0x1p63}}, true},
      {"an integer and an unsigned never meet", M{{"n", 2}}, M{{"n", uint64_t{2}}}, false},
      {"a number and its text", M{{"n", 2}}, M{{"n", "2"}}, false},
      {"number keys 1 and 1.0", M{{1, "a"}, {2.5, "b"}}, M{{2.5, "b"}, {1.0, "a"}}, true},
      {"keys 0 and -0.0", M{{0, "a"}}, M{{-0.0, "a"}}, true},
      {"a NaN key equals nothing", M{{nan, "a"}}, M{{nan, "a"}}, false},
      {"key 1 and key \"1\"", M{{1, "a"}}, M{{"1", "a"}}, false},
      {"null, false and empty text keys", M{{nullptr, 1}, {false, 2}, {"", 3}}, M{{"", 3}, {false, 2}, {nullptr, 1}},
       true},
      {"list keys compare item by item", M{{L{1, "a"}, 1}}, M{{L{1.0, "a"}, 1}}, true},
      {"list keys in another order", M{{L{1, "a"}, 1}}, M{{L{"a", 1}, 1}}, false},
      {"mapping keys in another order", M{{M{{"p", 1}, {"q", 2}}, 1}}, M{{M{{"q", 2}, {"p", 1.0}}, 1}}, true},
      {"nested mappings in another order", M{{"o", M{{"a", L{1, M{{"b", 2}, {"c", 3}}}}, {"d", 4}}}},
       M{{"o", M{{"d", 4}, {"a", L{1.0, M{{"c", 3}, {"b", 2}}}}}}}, true},
      {"nested lists in another order", M{{"l", L{1, 2}}}, M{{"l", L{2, 1}}}, false},
      // With a key given twice, the first entry of the right side with an
      // equal key is the one compared.
      {"a key twice on the left", M{{"x", 1}, {"x", 1}}, M{{"x", 1}, {"y", 2}}, true},
      {"a key twice on the right", M{{"x", 1}, {"y", 2}}, M{{"x", 1}, {"x", 1}}, false},
      {"a key twice with two values", M{{"x", 1}, {"x", 2}}, M{{"x", 1}, {"x", 2}}, false},
      {"a key twice, equal as numbers", M{{1, "a"}, {"y", 2}}, M{{1.0, "a"}, {1, "b"}}, false},
      {"the first of equal number keys counts", M{{1, "a"}, {2, "b"}}, M{{1.0, "a"}, {1, "c"}}, false},
  };
  // Adds 40 entries, pad_00 to pad_39 with values 0 to 39. When reversed is false they go in order
  // before the case's entries; when true they go in reverse after them. Both sides get the same
  // pad entries, so the expected result is unchanged while every key sits at a different place on
  // each side.
  auto grown = [](M m, bool reversed) {
    M pad;
    for (int i = 0; i < 40; ++i) pad.emplace_back(V(Sprintf("pad_%02d", i)), V(i));
    if (reversed) std::reverse(pad.begin(), pad.end());
    m.insert(reversed ? m.end() : m.begin(), pad.begin(), pad.end());
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpaqueObject a{.Object = c.a}, b{.Object = c.b};
    EXPECT_EQ(a == b, c.equal);
    OpaqueObject bigA{.Object = grown(c.a, false)}, bigB{.Object = grown(c.b, true)};
    EXPECT_EQ(bigA == bigB, c.equal);
    // The same, one level down.
    OpaqueObject deepA{.Object = M{{"k", grown(c.a, false)}}}, deepB{.Object = M{{"k", grown(c.b, true)}}};
    // Wrapping both grown mappings under key k checks that nested mappings use the same key lookup
    // and comparison as the top level.
    EXPECT_EQ(deepA == deepB, c.equal);
  }
}

// An opaque object read from YAML keeps a key once, at its first place with
// its last value: "~", "null" and "" are all the empty text.
TEST(DataConnectorLink, OpaqueKeysFromYAML) {
  auto q = FromYAML<QueryCapabilities>(
      "aggregates:\n"
      "  b: 1\n"
      "  ~: 2\n"
      "  a: 3\n"
      "  '': 4\n"
      "  null: 5\n"
      "  c: {x: 1}\n");
  ASSERT_TRUE(q.Aggregates);
  using V = types::Value;
  // Traced: b stays first; ~ (2) opens the empty-text key in second place; '' (4) and null (5)
  // overwrite its value; a and c follow. That gives four entries, with "" holding 5.
  EXPECT_EQ(q.Aggregates->Val->Object, V(V::Map{{"b", 1}, {"", 5}, {"a", 3}, {"c", V::Map{{"x", 1}}}}));
  // A key written twice is an error, as in every mapping.
  EXPECT_EQ(YAMLError<QueryCapabilities>("aggregates:\n  a: 1\n  b: 2\n  a: 3\n"),
            "yaml: unmarshal errors:\n  line 4: mapping key \"a\" already defined at line 2");
}

// Wraps one named Int in the given number of nullable levels. For 2 it gives
// {"type":"nullable","underlying_type":{"type":"nullable","underlying_type":{"type":"named","name":"Int"}}},
// where the final append closes the two wrappers.
std::string NestedTypeJSON(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += R"({"type":"nullable","underlying_type":)";
  s += R"({"type":"named","name":"Int"})";
  s.append(levels, '}');
  return s;
}

TEST(DataConnectorLink, DeepTypes) {
  // Deep but within the limits: read, written and read back.
  Type t = FromJSON<Type>(NestedTypeJSON(990));
  std::string json = ToJSON(t);
  EXPECT_EQ(json, NestedTypeJSON(990));
  Type copy = t;
  EXPECT_TRUE(types::Equal(copy, t));
  // YAML is checked at 300 levels, well below the 990 used for JSON.
  auto yamlBack = FromYAML<Type>(ToYAML(FromJSON<Type>(NestedTypeJSON(300))));
  EXPECT_EQ(ToJSON(yamlBack), NestedTypeJSON(300));

  // Beyond the limits: an error, never a crash.
  Type deep;
  // 5000 levels exceeds the JSON depth limit, so the read must stop with an error whose message
  // names the limit.
  Err err = types::ReadJSON(NestedTypeJSON(5000), deep);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: exceeded max depth of 1000");
  std::string yaml;
  // The same depth in flow-style YAML: 5000 wrappers, an inner {type: named} and 5000 closing
  // braces. Only a non-empty error is required, not its text.
  for (int i = 0; i < 5000; ++i) yaml += "{type: nullable, underlying_type: ";
  yaml += "{type: named}" + std::string(5000, '}');
  EXPECT_NE(YAMLError<Type>(yaml), "");
}

// The rewrite form's definition as far as a link is concerned (with one key
// of another kind): what a link converted into it keeps.
struct RewriteDefinition {
  types::Opt<std::string> Name;
  types::Opt<URLClass> URL;
  types::Opt<types::Map<EnvironmentValue>> Headers;
  types::Opt<SchemaAndCapabilitiesV01> Schema;
  types::Opt<types::List<DataConnectorArgumentPreset>> ArgumentPresets;
  types::Opt<metadata::ResponseHeaders> ResponseHeaders;
  // Description is not a link key, so converting a link into this record leaves it unset.
  types::Opt<std::string> Description;

  static constexpr auto Fields() {
    using R = RewriteDefinition;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"url", &R::URL},
        types::Field{"headers", &R::Headers},
        types::Field{"schema", &R::Schema},
        types::Field{"argumentPresets", &R::ArgumentPresets},
        types::Field{"responseHeaders", &R::ResponseHeaders},
        types::Field{"description", &R::Description},
    };
  }
};

TEST(DataConnectorLink, CastKeepsTheListedKeys) {
  // A generic document: date, keys of other kinds, and a plain "value" url.
  auto generic = FromYAML<types::Value>(
      "kind: DataConnectorLink\n"
      "date: 2024-06-01\n"
      "version: v1\n"
      "definition:\n"
      "  name: mypg\n"
      "  description: not a link key\n"
      "  fields: [a]\n"
      "  url:\n"
      "    value: http://literal\n"
      "    valueFromEnv: URL\n"
      "    singleUrl: {value: http://one}\n"
      "  headers: {Authorization: {value: Bearer x, extra: 1}}\n"
      "  schema: {version: v0.1, extra: 1}\n"
      "  argumentPresets: []\n"
      "  responseHeaders: {headersField: h, resultField: r, forwardHeaders: [X-A]}\n");
  // Cast drops undeclared keys (date, description, fields, extra). The url's value and
  // valueFromEnv go too, because DataConnectorURLV1 declares only singleUrl and readWriteUrls.
  auto link = types::Cast<DataConnectorLink>(generic);
  ASSERT_TRUE(link) << link.error().Message();
  // Required members are written even when the source lacked them: the missing schema maps and
  // lists as null (not the {} and [] of a new link), the capabilities version as empty text, and
  // query and mutation as empty objects. The given empty argumentPresets list is kept.
  EXPECT_EQ(ToJSON(*link),
            R"({"kind":"DataConnectorLink","version":"v1","definition":{"name":"mypg",)"
            R"("url":{"singleUrl":{"value":"http://one"}},"headers":{"Authorization":{"value":"Bearer x"}},)"
            R"("schema":{"version":"v0.1","schema":{"scalar_types":null,"object_types":null,"collections":null,)"
            R"("functions":null,"procedures":null},"capabilities":{"version":"","capabilities":{"query":{},"mutation":{}}}},)"
            R"("argumentPresets":[],"responseHeaders":{"headersField":"h","resultField":"r","forwardHeaders":["X-A"]}}})");

  // A link definition into the rewrite form: all six keys, url without
  // "value" and "valueFromEnv".
  auto def = FromYAML<DataConnectorLink>(kFullLink).Definition.Val;
  // A full link definition cast into RewriteDefinition fills all six link keys and leaves
  // Description unset. Because the link's url has no value or valueFromEnv, those URLClass members
  // stay unset as well.
  auto rewrite = types::Cast<RewriteDefinition>(def);
  ASSERT_TRUE(rewrite);
  EXPECT_TRUE(rewrite->Name && rewrite->URL && rewrite->Headers && rewrite->Schema && rewrite->ArgumentPresets &&
              rewrite->ResponseHeaders);
  EXPECT_FALSE(rewrite->Description);
  const URLClass& url = *rewrite->URL->Val;
  EXPECT_TRUE(url.SingleURL && url.ReadWriteUrls);
  EXPECT_FALSE(url.Value || url.ValueFromEnv);
  EXPECT_FALSE(rewrite->Name->Line);  // positions never survive
  // Casting back to DataConnectorLinkV1 gives a record equal to the original under types::Equal,
  // which ignores the positions lost on the way.
  auto again = types::Cast<DataConnectorLinkV1>(*rewrite);
  ASSERT_TRUE(again);
  EXPECT_TRUE(types::Equal(*again, def));
}

}  // namespace
}  // namespace qox::metadata::data_connector_link_test
