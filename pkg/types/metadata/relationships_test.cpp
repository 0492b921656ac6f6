/*
 * Round-trips each relationship record through the shared checks of roundtrip_test.h: targets,
 * mappings, plugin hook configuration and orderable fields, with cases for missing, empty and
 * undeclared members. It also checks the collected YAML errors for values of the wrong kind. Each
 * RoundTrip call passes the fixture, the expected YAML (empty when the fixture must come back
 * unchanged) and the expected JSON.
 */
#include "pkg/types/metadata/relationships.h"

#include <gtest/gtest.h>

#include "pkg/types/metadata/roundtrip_test.h"

namespace qox::metadata::relationships_test {
namespace {

using testing::RoundTrip;
using testing::FromYAML;
using testing::YAMLError;

TEST(Relationships, TargetsRoundTrip) {
  // The fixture is already in written form, so wantYAML is empty and reading then writing must
  // give the same text.
  RoundTrip<RelationshipTarget>(
      "model:\n"
      "  name: Orders\n"
      "  subgraph: sales\n"
      "  relationshipType: Array\n"
      "  aggregate:\n"
      "    aggregateExpression: OrdersAgg\n"
      "    description: totals\n",
      "",
      R"({"model":{"name":"Orders","subgraph":"sales","relationshipType":"Array",)"
      R"("aggregate":{"aggregateExpression":"OrdersAgg","description":"totals"}}})");
  // No relationshipType: written as the empty text; no subgraph or aggregate.
  RoundTrip<RelationshipTarget>("model: {name: Orders}\n", "model:\n  name: Orders\n  relationshipType: \"\"\n",
                                     R"({"model":{"name":"Orders","relationshipType":""}})");
  RoundTrip<RelationshipTarget>("command:\n  name: Refund\n  subgraph: billing\n", "",
                                     R"({"command":{"name":"Refund","subgraph":"billing"}})");
  // Both alternatives stay, in declared order.
  RoundTrip<RelationshipTarget>("command: {name: C}\nmodel: {name: M, relationshipType: Object}\n",
                                     "model:\n  name: M\n  relationshipType: Object\ncommand:\n  name: C\n",
                                     R"({"model":{"name":"M","relationshipType":"Object"},"command":{"name":"C"}})");
  // Undeclared keys at any depth are dropped.
  RoundTrip<RelationshipTarget>("model: {name: M, relationshipType: Object, extra: 1, aggregate: {x: y}}\nother: 2\n",
                                     "model:\n  name: M\n  relationshipType: Object\n  aggregate:\n    aggregateExpression: \"\"\n",
                                     R"({"model":{"name":"M","relationshipType":"Object","aggregate":{"aggregateExpression":""}}})");
}

TEST(Relationships, MappingsRoundTrip) {
  // The flow sequence [true, x] under literal is written back in block style, one element per
  // line; the fieldPath steps keep their order.
  RoundTrip<RelationshipMapping>(
      "source:\n"
      "  value:\n"
      "    literal:\n"
      "      a: [true, x]\n"
      "    sessionVariable: x-user-id\n"
      "  fieldPath:\n"
      "    - fieldName: customer\n"
      "    - fieldName: id\n"
      "target:\n"
      "  argument:\n"
      "    argumentName: customer_id\n"
      "  modelField:\n"
      "    - fieldName: id\n",
      "source:\n"
      "  value:\n"
      "    literal:\n"
      "      a:\n"
      "        - true\n"
      "        - x\n"
      "    sessionVariable: x-user-id\n"
      "  fieldPath:\n"
      "    - fieldName: customer\n"
      "    - fieldName: id\n"
      "target:\n"
      "  argument:\n"
      "    argumentName: customer_id\n"
      "  modelField:\n"
      "    - fieldName: id\n",
      R"({"source":{"value":{"literal":{"a":[true,"x"]},"sessionVariable":"x-user-id"},)"
      R"("fieldPath":[{"fieldName":"customer"},{"fieldName":"id"}]},)"
      R"("target":{"argument":{"argumentName":"customer_id"},"modelField":[{"fieldName":"id"}]}})");
  // An empty target mapping is kept as an empty mapping; a missing one too.
  RoundTrip<RelationshipMapping>("source: {fieldPath: []}\ntarget: {}\n",
                                      "source:\n  fieldPath: []\ntarget: {}\n",
                                      R"({"source":{"fieldPath":[]},"target":{}})");
  // Target is required: with no target key it is still written, as an empty mapping in both forms.
  RoundTrip<RelationshipMapping>("source: {}\n", "source: {}\ntarget: {}\n", R"({"source":{},"target":{}})");

  RelationshipMapping m = FromYAML<RelationshipMapping>("source:\n  fieldPath:\n    - fieldName: a\n    - fieldName: b\n");
  const auto& path = *m.Source.Val.FieldPath->Val;
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[1].Line, 4);  // every element keeps its own position
  EXPECT_EQ(path[1].Val.FieldName.Line, 4);
}

TEST(Relationships, PluginHookConfigRoundTrip) {
  // The expected YAML differs from the fixture because additional headers come back sorted by name
  // and flow mappings come back in block style; forward keeps its order.
  RoundTrip<LifecyclePreSEPluginHookConfig>(
      "request:\n"
      "  headers:\n"
      "    additional:\n"
      "      X-Zeta: {value: z}\n"
      "      X-Alpha: {valueFromEnv: ALPHA}\n"
      "    forward: [X-Two, X-One]\n"
      "  session: {}\n"
      "  rawRequest:\n"
      "    query: {}\n"
      "    variables: {}\n"
      "  rawResponse: {}\n",
      "request:\n"
      "  headers:\n"
      "    additional:\n"
      "      X-Alpha:\n"
      "        valueFromEnv: ALPHA\n"
      "      X-Zeta:\n"
      "        value: z\n"
      "    forward:\n"
      "      - X-Two\n"
      "      - X-One\n"
      "  session: {}\n"
      "  rawRequest:\n"
      "    query: {}\n"
      "    variables: {}\n"
      "  rawResponse: {}\n",
      R"({"request":{"headers":{"additional":{"X-Alpha":{"valueFromEnv":"ALPHA"},"X-Zeta":{"value":"z"}},)"
      R"("forward":["X-Two","X-One"]},"session":{},"rawRequest":{"query":{},"variables":{}},"rawResponse":{}}})");

  // The switches: keys inside are dropped, no value or null is absent; a
  // request without rawRequest gets an empty one.
  struct Case {
    const char* in;
    const char* wantYAML;
    const char* wantJSON;
  };
  // The third case shows both switch rules at once: query loses its deep key and becomes {}, and
  // variables: ~ is not written at all.
  const Case cases[] = {
      {"request: {session: {a: 1}}\n", "request:\n  session: {}\n  rawRequest: {}\n",
       R"({"request":{"session":{},"rawRequest":{}}})"},
      {"request:\n  session:\n  rawResponse: null\n", "request:\n  rawRequest: {}\n", R"({"request":{"rawRequest":{}}})"},
      {"request:\n  rawRequest: {query: {deep: [1]}, variables: ~}\n", "request:\n  rawRequest:\n    query: {}\n",
       R"({"request":{"rawRequest":{"query":{}}}})"},
      {"request: {}\n", "request:\n  rawRequest: {}\n", R"({"request":{"rawRequest":{}}})"},
  };
  // Each case is a full RoundTrip, so the written text must also read back and write again
  // unchanged.
  for (const auto& c : cases) RoundTrip<LifecyclePreSEPluginHookConfig>(c.in, c.wantYAML, c.wantJSON);
}

TEST(Relationships, OrderableFieldsRoundTrip) {
  // enableAll false is kept; enableSpecific keeps its order and any text.
  RoundTrip<OrderableField>("fieldName: price\norderByDirections:\n  enableAll: false\n", "",
                                 R"({"fieldName":"price","orderByDirections":{"enableAll":false}})");
  // sideways is kept as given, and Desc stays before Asc.
  RoundTrip<OrderableField>(
      "fieldName: price\norderByDirections:\n  enableAll: true\n  enableSpecific:\n    - Desc\n    - Asc\n    - sideways\n", "",
      R"({"fieldName":"price","orderByDirections":{"enableAll":true,"enableSpecific":["Desc","Asc","sideways"]}})");
  // The required orderByDirections is filled in as {}, and that written form reads back.
  RoundTrip<OrderableField>("fieldName: price\n", "fieldName: price\norderByDirections: {}\n",
                                 R"({"fieldName":"price","orderByDirections":{}})");
}

TEST(Relationships, WrongKindsAreCollected) {
  // Mismatches of several members come back together, one line each, naming the record or type
  // that was expected.
  EXPECT_EQ(YAMLError<LifecyclePreSEPluginHookConfig>("request:\n  session: true\n  rawRequest: [x]\n"),
            "yaml: unmarshal errors:\n"
            "  line 2: cannot unmarshal !!bool `true` into LeafConfig\n"
            "  line 3: cannot unmarshal !!seq into RawRequestConfig");
  EXPECT_EQ(YAMLError<OrderableField>("fieldName: {a: b}\norderByDirections: {enableAll: {x: 1}}\n"),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!map into string\n"
            "  line 2: cannot unmarshal !!map into bool");
  // A scalar where a record is expected is a mismatch, not an empty record.
  EXPECT_EQ(YAMLError<RelationshipTarget>("model: Orders\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `Orders` into ModelRelationshipTarget");
}

}  // namespace
}  // namespace qox::metadata::relationships_test
