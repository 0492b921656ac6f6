/*
 * Checks the model and command records against YAML and JSON text. One table of round trips reads
 * each YAML sample, compares the JSON it writes and the YAML it writes back, and covers empty
 * lists and maps, null versus {}, and out-of-order, missing and undeclared keys. Further tests
 * check source positions inside a field mapping, how polling intervals are read and written as
 * numbers, and when a deprecated note counts as present.
 */
#include "pkg/types/metadata/model_command.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pkg/types/metadata/roundtrip_test.h"

namespace qox::metadata::model_command_test {
namespace {

using namespace testing;  // the checks of roundtrip_test.h

// Each entry gives a record type, its YAML input and the JSON it must write; a fourth string,
// where present, is the YAML written back when it differs from the input, as for pollingIntervalMs
// 1000000 coming back as 1e+06.
TEST(ModelCommand, RoundTripEveryRecord) {
  // The last Tion case drops graphqlExtra, the misspelled subscriptoin and interval, fills the
  // missing queryRootField and rootField with "", and writes the keys in table order with
  // rootFieldKind last.
  testing::RunRoundTrips({
      {RoundTrip<ArgumentDefinition>, "name: id\ntype: Int!\ndescription: the key\n",
       R"({"name":"id","type":"Int!","description":"the key"})"},
      {RoundTrip<DataConnectorTypeMapping>,
       "dataConnectorName: db\n"
       "dataConnectorObjectType: orders\n"
       "fieldMapping:\n"
       "  customerId:\n"
       "    column:\n"
       "      name: customer_id\n"
       "      argumentMapping:\n"
       "        x: \"y\"\n"
       "  id:\n"
       "    column:\n"
       "      name: id\n",
       R"({"dataConnectorName":"db","dataConnectorObjectType":"orders","fieldMapping":)"
       R"({"customerId":{"column":{"name":"customer_id","argumentMapping":{"x":"y"}}},"id":{"column":{"name":"id"}}}})"},
      {RoundTrip<FieldMappingValue>, "column:\n  name: c\n", R"({"column":{"name":"c"}})"},
      {RoundTrip<ObjectFieldDefinition>,
       "name: title\n"
       "type: String\n"
       "description: |-\n"
       "  two\n"
       "  lines\n"
       "deprecated: {}\n"
       "arguments:\n"
       "  - name: lang\n"
       "    argumentType: String!\n"
       "    description: d\n",
       R"({"name":"title","type":"String","description":"two\nlines","deprecated":{},)"
       R"("arguments":[{"name":"lang","argumentType":"String!","description":"d"}]})"},
      {RoundTrip<FieldArgumentDefinition>, "name: a\nargumentType: Int\n", R"({"name":"a","argumentType":"Int"})"},
      {RoundTrip<Deprecated>, "reason: use v2\n", R"({"reason":"use v2"})"},
      {RoundTrip<Tion>,
       "typeName: Order\n"
       "inputTypeName: OrderInput\n"
       "apolloFederation:\n"
       "  keys:\n"
       "    - fields:\n"
       "        - id\n"
       "  entitySource: true\n"
       "comparisonExpressionTypeName: OrderCmp\n"
       "selectTypeName: OrderSelect\n"
       "deprecated:\n"
       "  reason: old\n"
       "selectUniques:\n"
       "  - queryRootField: orderById\n"
       "    uniqueIdentifier:\n"
       "      - id\n"
       "    description: one\n"
       "    deprecated: {}\n"
       "    subscription:\n"
       "      rootField: orderByIdLive\n"
       "      pollingIntervalMs: 1.5\n"
       "selectMany:\n"
       "  queryRootField: orders\n"
       "  subscription:\n"
       "    rootField: ordersLive\n"
       "    description: live\n"
       "    deprecated: {}\n"
       "    pollingIntervalMs: 1e+06\n"
       "argumentsInputType: OrderArgs\n"
       "orderByExpressionType: OrderOrderBy\n"
       "filterInputTypeName: OrderFilter\n"
       "aggregate:\n"
       "  queryRootField: ordersAggregate\n"
       "  description: agg\n"
       "rootFieldName: order\n"
       "rootFieldKind: query\n"
       "aggregateFieldName: _aggregate\n",
       R"({"typeName":"Order","inputTypeName":"OrderInput","apolloFederation":{"keys":[{"fields":["id"]}],)"
       R"("entitySource":true},"comparisonExpressionTypeName":"OrderCmp","selectTypeName":"OrderSelect",)"
       R"("deprecated":{"reason":"old"},"selectUniques":[{"queryRootField":"orderById","uniqueIdentifier":["id"],)"
       R"("description":"one","deprecated":{},"subscription":{"rootField":"orderByIdLive","pollingIntervalMs":1.5}}],)"
       R"("selectMany":{"queryRootField":"orders","subscription":{"rootField":"ordersLive","description":"live",)"
       R"("deprecated":{},"pollingIntervalMs":1000000}},"argumentsInputType":"OrderArgs",)"
       R"("orderByExpressionType":"OrderOrderBy","filterInputTypeName":"OrderFilter",)"
       R"("aggregate":{"queryRootField":"ordersAggregate","description":"agg"},"rootFieldName":"order",)"
       R"("rootFieldKind":"query","aggregateFieldName":"_aggregate"})"},
      {RoundTrip<SelectUniqueGraphQlDefinition>, "queryRootField: q\nuniqueIdentifier: []\n",
       R"({"queryRootField":"q","uniqueIdentifier":[]})"},
      {RoundTrip<SelectManyGraphQlDefinition>, "queryRootField: q\ndeprecated:\n  reason: r\n",
       R"({"queryRootField":"q","deprecated":{"reason":"r"}})"},
      {RoundTrip<ModelAggregateGraphQlDefinition>, "queryRootField: q\n", R"({"queryRootField":"q"})"},
      {RoundTrip<SubscriptionGraphQlDefinition>, "rootField: r\npollingIntervalMs: 1000000\n",
       R"({"rootField":"r","pollingIntervalMs":1000000})", "rootField: r\npollingIntervalMs: 1e+06\n"},
      {RoundTrip<ObjectApolloFederationConfigClass>, "keys: []\nentitySource: false\n",
       R"({"keys":[],"entitySource":false})"},
      {RoundTrip<ApolloFederationObjectKey>, "fields:\n  - id\n  - tenant\n", R"({"fields":["id","tenant"]})"},
      {RoundTrip<ResponseHeaders>, "headersField: headers\nresultField: response\nforwardHeaders:\n  - Set-Cookie\n",
       R"({"headersField":"headers","resultField":"response","forwardHeaders":["Set-Cookie"]})"},
      {RoundTrip<DataConnectorArgumentPreset>,
       "argument: headers\n"
       "value:\n"
       "  httpHeaders:\n"
       "    forward:\n"
       "      - Authorization\n"
       "    additional:\n"
       "      x-role:\n"
       "        literal: admin\n"
       "      x-user:\n"
       "        sessionVariable: x-trelvo-user-id\n",
       R"({"argument":"headers","value":{"httpHeaders":{"forward":["Authorization"],"additional":)"
       R"({"x-role":{"literal":"admin"},"x-user":{"sessionVariable":"x-trelvo-user-id"}}}}})"},
      {RoundTrip<DataConnectorArgumentPresetValue>, "httpHeaders:\n  forward: []\n  additional: {}\n",
       R"({"httpHeaders":{"forward":[],"additional":{}}})"},
      {RoundTrip<HTTPHeadersPreset>, "{}\n", R"({"forward":null,"additional":null})",
       "forward: []\nadditional: {}\n"},
      // keys out of order, missing required keys and undeclared keys at depth
      {RoundTrip<Tion>,
       "rootFieldKind: Mutation_lower\n"
       "selectMany:\n"
       "  description: d\n"
       "  subscriptoin: {rootField: x}\n"
       "typeName: T\n"
       "graphqlExtra: 1\n"
       "aggregate:\n"
       "  subscription:\n"
       "    pollingIntervalMs: 5\n"
       "    interval: 9\n",
       R"({"typeName":"T","selectMany":{"queryRootField":"","description":"d"},)"
       R"("aggregate":{"queryRootField":"","subscription":{"rootField":"","pollingIntervalMs":5}},)"
       R"("rootFieldKind":"Mutation_lower"})",
       "typeName: T\n"
       "selectMany:\n"
       "  queryRootField: \"\"\n"
       "  description: d\n"
       "aggregate:\n"
       "  queryRootField: \"\"\n"
       "  subscription:\n"
       "    rootField: \"\"\n"
       "    pollingIntervalMs: 5\n"
       "rootFieldKind: Mutation_lower\n"},
  });
}

TEST(ModelCommand, FieldMappingPositions) {
  auto m = FromYAML<DataConnectorTypeMapping>(
      "dataConnectorName: db\n"
      "fieldMapping:\n"
      "  id:\n"
      "    column:\n"
      "      name: order_id\n"
      "      argumentMapping: {a: b}\n");
  // Find gives a pointer that is null when the key is missing, hence the assert before it is
  // dereferenced.
  const FieldMappingValue* v = m.FieldMapping->Val->Find("id");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Column.Line, 5);
  EXPECT_EQ(v->Column.Val.Name.Line, 5);
  EXPECT_EQ(v->Column.Val.Name.Column, 13);
  EXPECT_EQ(v->Column.Val.ArgumentMapping->Line, 6);  // the map has a line; its text values have none
  EXPECT_EQ(*v->Column.Val.ArgumentMapping->Val->Find("a"), "b");
}

// Each case fixes the double read from YAML, the JSON text (none when writing must fail) and the
// YAML text; rootField is missing in every case, so both outputs carry it as "".
TEST(ModelCommand, PollingIntervalNumbers) {
  struct Case {
    const char* yaml;
    double want;
    const char* wantJSON;  // nullptr: the JSON write fails
    const char* wantYAML;
  };
  const Case cases[] = {
      {"pollingIntervalMs: 1000000\n", 1e6, R"({"rootField":"","pollingIntervalMs":1000000})",
       "rootField: \"\"\npollingIntervalMs: 1e+06\n"},
      {"pollingIntervalMs: 250.5\n", 250.5, R"({"rootField":"","pollingIntervalMs":250.5})",
       "rootField: \"\"\npollingIntervalMs: 250.5\n"},
      {"pollingIntervalMs: 1e21\n", 1e21, R"({"rootField":"","pollingIntervalMs":1e+21})",
       "rootField: \"\"\npollingIntervalMs: 1e+21\n"},
      {"pollingIntervalMs: .inf\n", INFINITY, nullptr, "rootField: \"\"\npollingIntervalMs: .inf\n"},
      {"pollingIntervalMs: -.inf\n", -INFINITY, nullptr, "rootField: \"\"\npollingIntervalMs: -.inf\n"},
  };
  // A case whose JSON is written is read back from that JSON to check that the number survives,
  // e.g. 1e21 written as 1e+21 reads back as 1e21.
  for (const auto& c : cases) {
    auto s = FromYAML<SubscriptionGraphQlDefinition>(c.yaml);
    ASSERT_TRUE(s.PollingIntervalMs) << c.yaml;
    EXPECT_EQ(*s.PollingIntervalMs->Val, c.want);
    EXPECT_EQ(ToYAML(s), c.wantYAML);
    auto j = types::WriteJSON(s);
    if (!c.wantJSON) {
      EXPECT_FALSE(j.has_value()) << c.yaml;
      continue;
    }
    ASSERT_TRUE(j.has_value()) << j.error().Message();
    EXPECT_EQ(*j, c.wantJSON);
    SubscriptionGraphQlDefinition back;
    // ReadJSON returns an error that is empty on success, so the assert expects false.
    ASSERT_FALSE(types::ReadJSON(*j, back));
    EXPECT_EQ(*back.PollingIntervalMs->Val, c.want);
  }
  EXPECT_EQ(testing::YAMLError<SubscriptionGraphQlDefinition>("pollingIntervalMs: soon\nrootField: [a]\n"),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `soon` into float64\n"
            "  line 2: cannot unmarshal !!seq into string");
}

// "deprecated: {}" gives a set note with no reason that both writers keep as {}, while
// "deprecated:" with no value leaves it unset and JSON omits it.
TEST(ModelCommand, DeprecatedPresence) {
  auto f = FromYAML<ObjectFieldDefinition>("name: a\ntype: T\ndeprecated: {}\n");
  ASSERT_TRUE(f.Deprecated && f.Deprecated->Val);
  EXPECT_FALSE(f.Deprecated->Val->Reason);
  EXPECT_EQ(ToYAML(f), "name: a\ntype: T\ndeprecated: {}\n");
  EXPECT_EQ(ToJSON(f), R"({"name":"a","type":"T","deprecated":{}})");
  auto g = FromYAML<ObjectFieldDefinition>("name: a\ntype: T\ndeprecated:\n");
  EXPECT_FALSE(g.Deprecated);
  EXPECT_EQ(ToJSON(g), R"({"name":"a","type":"T"})");
}

}  // namespace
}  // namespace qox::metadata::model_command_test
