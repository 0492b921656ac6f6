/*
 * Checks the YAML and JSON codecs of the boolean-expression operand, switch and comparable-field
 * records and the GraphQL config records. Most cases go through RoundTrip, which takes input YAML,
 * the YAML expected back and the JSON expected. Those expectations fix which absent members are
 * written as empty defaults and which stay absent. They also show that members and mapping entries
 * come out in a fixed order rather than the input's. Other cases read one record with FromYAML to
 * check a value and its source line, check the text of a YAML type error, and compare the default
 * project GraphqlConfig with its two written forms and with both read back.
 */
#include "pkg/types/metadata/boolean_expressions.h"

#include <gtest/gtest.h>

#include "pkg/types/metadata/roundtrip_test.h"

namespace qox::metadata::boolean_expressions_test {
namespace {

using namespace testing;  // the checks of roundtrip_test.h

// In the first case the only difference between input and expected YAML is operatorMapping: _gt
// then _eq goes in, and _eq then _gt comes out in both YAML and JSON. The relationship notes,
// given without booleanExpressionType, comes back without it, so that key is optional there,
// unlike on a comparable field. In the second case the missing operatorMapping is written as {} in
// YAML but as null in JSON.
TEST(BooleanExpressions, OperandsRoundTrip) {
  // Both alternatives at once, every key of both catch-all operand records.
  RoundTrip<OperandClass>(
      "object:\n"
      "  type: Customer\n"
      "  comparableFields:\n"
      "    - fieldName: id\n"
      "      booleanExpressionType: IntBoolExp\n"
      "  comparableRelationships:\n"
      "    - relationshipName: orders\n"
      "      booleanExpressionType: OrderBoolExp\n"
      "    - relationshipName: notes\n"
      "  aggregatedType: Customer\n"
      "  aggregatableFields:\n"
      "    - fieldName: total\n"
      "      description: sum of totals\n"
      "      aggregateExpression: IntAgg\n"
      "scalar:\n"
      "  type: Int\n"
      "  comparisonOperators:\n"
      "    - name: _gt\n"
      "      argumentType: Int!\n"
      "  dataConnectorOperatorMapping:\n"
      "    - dataConnectorName: pg\n"
      "      dataConnectorScalarType: int4\n"
      "      operatorMapping:\n"
      "        _gt: _greater\n"
      "        _eq: _equals\n"
      "  aggregatedType: Int\n"
      "  aggregationFunctions:\n"
      "    - name: sum\n"
      "      description: total\n"
      "      returnType: Int\n"
      "  dataConnectorAggregationFunctionMapping:\n"
      "    - dataConnectorName: pg\n"
      "      dataConnectorScalarType: int4\n"
      "      functionMapping:\n"
      "        sum:\n"
      "          name: SUM\n",
      // operatorMapping entries come back in natural key order
      "object:\n"
      "  type: Customer\n"
      "  comparableFields:\n"
      "    - fieldName: id\n"
      "      booleanExpressionType: IntBoolExp\n"
      "  comparableRelationships:\n"
      "    - relationshipName: orders\n"
      "      booleanExpressionType: OrderBoolExp\n"
      "    - relationshipName: notes\n"
      "  aggregatedType: Customer\n"
      "  aggregatableFields:\n"
      "    - fieldName: total\n"
      "      description: sum of totals\n"
      "      aggregateExpression: IntAgg\n"
      "scalar:\n"
      "  type: Int\n"
      "  comparisonOperators:\n"
      "    - name: _gt\n"
      "      argumentType: Int!\n"
      "  dataConnectorOperatorMapping:\n"
      "    - dataConnectorName: pg\n"
      "      dataConnectorScalarType: int4\n"
      "      operatorMapping:\n"
      "        _eq: _equals\n"
      "        _gt: _greater\n"
      "  aggregatedType: Int\n"
      "  aggregationFunctions:\n"
      "    - name: sum\n"
      "      description: total\n"
      "      returnType: Int\n"
      "  dataConnectorAggregationFunctionMapping:\n"
      "    - dataConnectorName: pg\n"
      "      dataConnectorScalarType: int4\n"
      "      functionMapping:\n"
      "        sum:\n"
      "          name: SUM\n",
      R"({"object":{"type":"Customer","comparableFields":[{"fieldName":"id","booleanExpressionType":"IntBoolExp"}],)"
      R"("comparableRelationships":[{"relationshipName":"orders","booleanExpressionType":"OrderBoolExp"},)"
      R"({"relationshipName":"notes"}],"aggregatedType":"Customer",)"
      R"("aggregatableFields":[{"fieldName":"total","description":"sum of totals","aggregateExpression":"IntAgg"}]},)"
      R"("scalar":{"type":"Int","comparisonOperators":[{"name":"_gt","argumentType":"Int!"}],)"
      R"("dataConnectorOperatorMapping":[{"dataConnectorName":"pg","dataConnectorScalarType":"int4",)"
      R"("operatorMapping":{"_eq":"_equals","_gt":"_greater"}}],"aggregatedType":"Int",)"
      R"("aggregationFunctions":[{"name":"sum","description":"total","returnType":"Int"}],)"
      R"("dataConnectorAggregationFunctionMapping":[{"dataConnectorName":"pg","dataConnectorScalarType":"int4",)"
      R"("functionMapping":{"sum":{"name":"SUM"}}}]}})");

  // A comparable field of an object operand without booleanExpressionType
  // gets the empty text; required maps missing are written empty.
  RoundTrip<OperandClass>(
      "object:\n  comparableFields:\n    - fieldName: id\n"
      "scalar:\n  dataConnectorOperatorMapping:\n    - dataConnectorName: pg\n",
      "object:\n  comparableFields:\n    - fieldName: id\n      booleanExpressionType: \"\"\n"
      "scalar:\n  dataConnectorOperatorMapping:\n    - dataConnectorName: pg\n"
      "      dataConnectorScalarType: \"\"\n      operatorMapping: {}\n",
      R"({"object":{"comparableFields":[{"fieldName":"id","booleanExpressionType":""}]},)"
      R"("scalar":{"dataConnectorOperatorMapping":[{"dataConnectorName":"pg","dataConnectorScalarType":"",)"
      R"("operatorMapping":null}]}})");
}

// The loop's third input puts description before enable, yet the YAML still starts with enable:
// false. Members are therefore written in the record's own order, not the input's.
TEST(BooleanExpressions, SwitchesAndComparableFields) {
  // enable: false and a missing enable both write false.
  for (const char* in : {"enable: false\n", "{}\n", "description: d\nenable: false\n"}) {
    auto c = FromYAML<AggregateCountDefinition>(in);
    EXPECT_FALSE(c.Enable.Val);
    // starts_with limits the check to the leading enable member, since the third input also writes
    // a description after it.
    EXPECT_TRUE(ToYAML(c).starts_with("enable: false\n")) << in;
    EXPECT_TRUE(ToJSON(c).starts_with(R"({"enable":false)")) << in;
  }
  // The input is already in written form, with enable before description, so no separate expected
  // YAML is given.
  RoundTrip<AggregateCountDefinition>("enable: true\ndescription: how many\n", "",
                                      R"({"enable":true,"description":"how many"})");
  RoundTrip<BooleanExpressionLogicalOperators>("enable: true\n", "", R"({"enable":true})");
  // An empty mapping gives the is-null switch enable: false, the same default the count record
  // gets.
  RoundTrip<BooleanExpressionIsNull>("{}\n", "enable: false\n", R"({"enable":false})");

  // A comparable field without operators gets an empty mapping; both
  // alternatives stay.
  RoundTrip<ComparableField>("fieldName: id\n", "fieldName: id\noperators: {}\n",
                             R"({"fieldName":"id","operators":{}})");
  // enableAll and enableSpecific are both kept when given together, and the list keeps its order
  // _eq, _in.
  RoundTrip<ComparableField>("fieldName: id\noperators:\n  enableAll: true\n  enableSpecific:\n    - _eq\n    - _in\n", "",
                             R"({"fieldName":"id","operators":{"enableAll":true,"enableSpecific":["_eq","_in"]}})");
}

// The mapping's values are records. Find looks an entry up by its text key and gives null when it
// is absent, which ASSERT_NE guards before the dereference.
TEST(BooleanExpressions, MapValuesAndPositions) {
  auto m = FromYAML<DataConnectorAggregationFunctionMapping>(
      "dataConnectorName: pg\n"
      "functionMapping:\n"
      "  max:\n"
      "    name: MAX\n");
  const AggregateFunctionMapping* max = m.FunctionMapping.Val.Find("max");
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->Name.Val, "MAX");
  // The fourth input line, name: MAX, is where the field's value stands, not the third line
  // holding the max key.
  EXPECT_EQ(max->Name.Line, 4);  // a record value keeps the positions of its fields
}

// The list entry's keys come back in the order given, directions then typeName. Direction names
// such as sideways are read and written back as given, whatever enumDirectionValues holds.
TEST(BooleanExpressions, GraphqlConfigRecordsRoundTrip) {
  // A query section without aggregate stays without it.
  RoundTrip<QueryGraphqlConfig>(
      "rootOperationTypeName: Query\n"
      "filterInput:\n"
      "  fieldName: where\n"
      "  operatorNames:\n"
      "    and: _and\n"
      "    or: _or\n"
      "    not: _not\n"
      "    isNull: _is_null\n"
      "orderByInput:\n"
      "  fieldName: order_by\n"
      "  enumDirectionValues:\n"
      "    asc: asc\n"
      "    desc: desc\n"
      "  enumTypeNames:\n"
      "    - directions:\n"
      "        - Desc\n"
      "        - sideways\n"
      "      typeName: Order\n",
      "",
      R"({"rootOperationTypeName":"Query","filterInput":{"fieldName":"where",)"
      R"("operatorNames":{"and":"_and","or":"_or","not":"_not","isNull":"_is_null"}},)"
      R"("orderByInput":{"fieldName":"order_by","enumDirectionValues":{"asc":"asc","desc":"desc"},)"
      R"("enumTypeNames":[{"directions":["Desc","sideways"],"typeName":"Order"}]}})");
  // orderByInput: {} gets its required members written empty: fieldName, both directions, and
  // enumTypeNames as [] in YAML but null in JSON. The unknown extra key of limitInput is dropped.
  // The absent rootOperationTypeName is written first as "", and limitInput is written before
  // orderByInput although it was read after it. The absent filterInput stays absent.
  RoundTrip<QueryGraphqlConfig>("orderByInput: {}\nlimitInput: {extra: 1}\n",
                                "rootOperationTypeName: \"\"\nlimitInput:\n  fieldName: \"\"\n"
                                "orderByInput:\n  fieldName: \"\"\n  enumDirectionValues:\n    asc: \"\"\n    desc: \"\"\n"
                                "  enumTypeNames: []\n",
                                R"({"rootOperationTypeName":"","limitInput":{"fieldName":""},)"
                                R"("orderByInput":{"fieldName":"","enumDirectionValues":{"asc":"","desc":""},"enumTypeNames":null}})");
  RoundTrip<MutationGraphqlConfig>("rootOperationTypeName: Mutation\n", "", R"({"rootOperationTypeName":"Mutation"})");
  RoundTrip<SubscriptionGraphqlConfig>("rootOperationTypeName: Subscription\n", "",
                                       R"({"rootOperationTypeName":"Subscription"})");
  RoundTrip<GraphqlApolloFederationConfig>("enableRootFields: true\n", "", R"({"enableRootFields":true})");

  // A sequence where a bool is expected is a type error, reported with the input line of the
  // offending value.
  EXPECT_EQ(YAMLError<GraphqlApolloFederationConfig>("enableRootFields: [true]\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into bool");
}

// The default GraphqlConfig of a new project is pinned in both written forms, then read back from
// each.
TEST(BooleanExpressions, NewProjectGraphqlConfig) {
  const char* wantYAML =
      "kind: GraphqlConfig\n"
      "version: v1\n"
      "definition:\n"
      "  query:\n"
      "    rootOperationTypeName: Query\n"
      "    argumentsInput:\n"
      "      fieldName: args\n"
      "    limitInput:\n"
      "      fieldName: limit\n"
      "    offsetInput:\n"
      "      fieldName: offset\n"
      "    filterInput:\n"
      "      fieldName: where\n"
      "      operatorNames:\n"
      "        and: _and\n"
      "        or: _or\n"
      "        not: _not\n"
      "        isNull: _is_null\n"
      "    orderByInput:\n"
      "      fieldName: order_by\n"
      "      enumDirectionValues:\n"
      "        asc: Asc\n"
      "        desc: Desc\n"
      "      enumTypeNames:\n"
      "        - directions:\n"
      "            - Asc\n"
      "            - Desc\n"
      "          typeName: OrderBy\n"
      "    aggregate:\n"
      "      filterInputFieldName: filter_input\n"
      "      countFieldName: _count\n"
      "      countDistinctFieldName: _count_distinct\n"
      "  mutation:\n"
      "    rootOperationTypeName: Mutation\n";
  const char* wantJSON =
      R"({"kind":"GraphqlConfig","version":"v1","definition":{"query":{"rootOperationTypeName":"Query",)"
      R"("argumentsInput":{"fieldName":"args"},"limitInput":{"fieldName":"limit"},"offsetInput":{"fieldName":"offset"},)"
      R"("filterInput":{"fieldName":"where","operatorNames":{"and":"_and","or":"_or","not":"_not","isNull":"_is_null"}},)"
      R"("orderByInput":{"fieldName":"order_by","enumDirectionValues":{"asc":"Asc","desc":"Desc"},)"
      R"("enumTypeNames":[{"directions":["Asc","Desc"],"typeName":"OrderBy"}]},)"
      R"("aggregate":{"filterInputFieldName":"filter_input","countFieldName":"_count",)"
      R"("countDistinctFieldName":"_count_distinct"}},"mutation":{"rootOperationTypeName":"Mutation"}}})";
  GraphqlConfig doc = NewProjectGraphqlConfig();
  EXPECT_EQ(ToYAML(doc), wantYAML);
  EXPECT_EQ(ToJSON(doc), wantJSON);
  // A document the program builds itself carries no source positions, so Kind has no line.
  EXPECT_FALSE(doc.Kind.Line);
  // Equal holds although the record read from YAML has positions and doc has none, so positions
  // take no part in the comparison.
  EXPECT_TRUE(types::Equal(FromYAML<GraphqlConfig>(wantYAML), doc));
  GraphqlConfig fromJSON;
  // ReadJSON gives back an error value that is empty on success, hence ASSERT_FALSE.
  ASSERT_FALSE(types::ReadJSON(wantJSON, fromJSON));
  EXPECT_TRUE(types::Equal(fromJSON, doc));
}

}  // namespace
}  // namespace qox::metadata::boolean_expressions_test
