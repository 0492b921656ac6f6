// Boolean-expression operands and operators, comparable fields, aggregation
// settings, and the GraphQL configuration (root operation type names and the
// names of the arguments, limit, offset, filter, order-by and aggregate
// inputs), with the GraphqlConfig document of a new project.
//
// ObjectClass and ScalarClass hold the keys of an object or scalar operand
// for comparison and for aggregation in one record each. Nothing checks the
// alternatives of OperandClass or EnableAllOrSpecific.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/record.h"

namespace qox::metadata {

// ---- comparison ----

struct BooleanExpressionComparableField {
  // Both keys are SrcInfo, so even when missing from the text they are written, as empty texts,
  // while Opt members are written only when present.
  types::SrcInfo<std::string> FieldName;
  types::SrcInfo<std::string> BooleanExpressionType;

  // R defaults to the struct itself, so Fields() needs no template argument.
  template <class R = BooleanExpressionComparableField>
  static constexpr auto Fields() {
    // The tuple pairs each key with its member and gives the order in which keys are written, here
    // fieldName before booleanExpressionType.
    return std::tuple{
        types::Field{"fieldName", &R::FieldName},
        types::Field{"booleanExpressionType", &R::BooleanExpressionType},
    };
  }
};

struct BooleanExpressionComparableRelationship {
  // Unlike BooleanExpressionComparableField, the expression type of a relationship is optional and
  // is left out of the written record when absent.
  types::SrcInfo<std::string> RelationshipName;
  types::Opt<std::string> BooleanExpressionType;

  template <class R = BooleanExpressionComparableRelationship>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"relationshipName", &R::RelationshipName},
        types::Field{"booleanExpressionType", &R::BooleanExpressionType},
    };
  }
};

struct ComparisonOperator {
  // Name and ArgumentType are plain texts; nothing here checks that the argument type names a
  // declared type.
  types::SrcInfo<std::string> Name;
  types::SrcInfo<std::string> ArgumentType;

  template <class R = ComparisonOperator>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"argumentType", &R::ArgumentType},
    };
  }
};

struct DataConnectorOperatorMapping {
  // The connector name and scalar type are required texts and are written before the mapping.
  types::SrcInfo<std::string> DataConnectorName;
  types::SrcInfo<std::string> DataConnectorScalarType;
  // OperatorMapping is a map from text to text; it keeps the order its keys were read in, but the
  // writers emit them sorted.
  types::SrcInfo<types::Map<std::string>> OperatorMapping;

  template <class R = DataConnectorOperatorMapping>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"dataConnectorName", &R::DataConnectorName},
        types::Field{"dataConnectorScalarType", &R::DataConnectorScalarType},
        types::Field{"operatorMapping", &R::OperatorMapping},
    };
  }
};

struct BooleanExpressionLogicalOperators {
  // A single required enable flag, the same shape as BooleanExpressionIsNull; each is its own
  // record with its own codec.
  types::SrcInfo<bool> Enable;

  template <class R = BooleanExpressionLogicalOperators>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"enable", &R::Enable}};
  }
};

struct BooleanExpressionIsNull {
  // Holds only the enable flag; reading keeps no other key.
  types::SrcInfo<bool> Enable;

  template <class R = BooleanExpressionIsNull>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"enable", &R::Enable}};
  }
};

// ---- comparable fields of a definition ----

// Same keys as EnableAllOrSpecific1, with plain text elements.
struct EnableAllOrSpecific {
  // With Opt, an explicit enableAll: false is kept and written, distinct from an absent key.
  types::Opt<bool> EnableAll;
  // A list of plain texts that keeps the order it was read in.
  types::Opt<types::List<std::string>> EnableSpecific;

  template <class R = EnableAllOrSpecific>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"enableAll", &R::EnableAll},
        types::Field{"enableSpecific", &R::EnableSpecific},
    };
  }
};

struct ComparableField {
  types::SrcInfo<std::string> FieldName;
  // Operators is required, so a ComparableField read without it is written with an empty record,
  // {}.
  types::SrcInfo<EnableAllOrSpecific> Operators;

  template <class R = ComparableField>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldName", &R::FieldName},
        types::Field{"operators", &R::Operators},
    };
  }
};

// ---- aggregation ----

struct AggregateCountDefinition {
  // Enable is required and Description optional, so a record read with only a description is
  // written with an enable key added.
  types::SrcInfo<bool> Enable;
  types::Opt<std::string> Description;

  template <class R = AggregateCountDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"enable", &R::Enable},
        types::Field{"description", &R::Description},
    };
  }
};

struct AggregatableFieldDefinition {
  // FieldName and AggregateExpression are required texts; the optional description is written
  // between them, following the Fields order.
  types::SrcInfo<std::string> FieldName;
  types::Opt<std::string> Description;
  types::SrcInfo<std::string> AggregateExpression;

  template <class R = AggregatableFieldDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldName", &R::FieldName},
        types::Field{"description", &R::Description},
        types::Field{"aggregateExpression", &R::AggregateExpression},
    };
  }
};

struct AggregationFunctionDefinition {
  // Same layout as AggregatableFieldDefinition: the optional description sits between the required
  // name and return type.
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Description;
  types::SrcInfo<std::string> ReturnType;

  template <class R = AggregationFunctionDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
        types::Field{"returnType", &R::ReturnType},
    };
  }
};

struct AggregateFunctionMapping {
  // A one-key record used as the value type of FunctionMapping below.
  types::SrcInfo<std::string> Name;

  template <class R = AggregateFunctionMapping>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"name", &R::Name}};
  }
};

struct DataConnectorAggregationFunctionMapping {
  types::SrcInfo<std::string> DataConnectorName;
  types::SrcInfo<std::string> DataConnectorScalarType;
  // Unlike the text map of DataConnectorOperatorMapping, each value here is an
  // AggregateFunctionMapping record; keys keep read order and are written sorted.
  types::SrcInfo<types::Map<AggregateFunctionMapping>> FunctionMapping;

  template <class R = DataConnectorAggregationFunctionMapping>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"dataConnectorName", &R::DataConnectorName},
        types::Field{"dataConnectorScalarType", &R::DataConnectorScalarType},
        types::Field{"functionMapping", &R::FunctionMapping},
    };
  }
};

// ---- operands ("operand") ----

struct ObjectClass {
  // Every key is optional: Type, then the comparison keys, then the aggregation keys; an object
  // record with none of them is written as {}.
  types::Opt<std::string> Type;
  types::Opt<types::List<BooleanExpressionComparableField>> ComparableFields;
  types::Opt<types::List<BooleanExpressionComparableRelationship>> ComparableRelationships;
  types::Opt<std::string> AggregatedType;
  types::Opt<types::List<AggregatableFieldDefinition>> AggregatableFields;

  template <class R = ObjectClass>
  static constexpr auto Fields() {
    // Keys are written in this order, so comparison keys always precede aggregation keys in the
    // output.
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"comparableFields", &R::ComparableFields},
        types::Field{"comparableRelationships", &R::ComparableRelationships},
        types::Field{"aggregatedType", &R::AggregatedType},
        types::Field{"aggregatableFields", &R::AggregatableFields},
    };
  }
};

struct ScalarClass {
  types::Opt<std::string> Type;
  types::Opt<types::List<ComparisonOperator>> ComparisonOperators;
  // The member has the same name as its element type, so the type is qualified as
  // metadata::DataConnectorOperatorMapping; once the member is declared, the bare name inside the
  // class would denote the member.
  types::Opt<types::List<metadata::DataConnectorOperatorMapping>> DataConnectorOperatorMapping;
  types::Opt<std::string> AggregatedType;
  types::Opt<types::List<AggregationFunctionDefinition>> AggregationFunctions;
  // Qualified for the same reason as DataConnectorOperatorMapping above.
  types::Opt<types::List<metadata::DataConnectorAggregationFunctionMapping>>
      DataConnectorAggregationFunctionMapping;

  template <class R = ScalarClass>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"comparisonOperators", &R::ComparisonOperators},
        types::Field{"dataConnectorOperatorMapping", &R::DataConnectorOperatorMapping},
        types::Field{"aggregatedType", &R::AggregatedType},
        types::Field{"aggregationFunctions", &R::AggregationFunctions},
        types::Field{"dataConnectorAggregationFunctionMapping", &R::DataConnectorAggregationFunctionMapping},
    };
  }
};

struct OperandClass {
  // Object and Scalar are both optional; reading keeps whichever keys are present, and a record
  // with both or neither is written as read.
  types::Opt<ObjectClass> Object;
  types::Opt<ScalarClass> Scalar;

  template <class R = OperandClass>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"object", &R::Object},
        types::Field{"scalar", &R::Scalar},
    };
  }
};

// ---- GraphQL configuration ----

struct ArgumentsInputGraphqlConfig {
  // ArgumentsInputGraphqlConfig, LimitInputGraphqlConfig and OffsetInputGraphqlConfig share this
  // one-key shape; the new project sets their names to "args", "limit" and "offset".
  types::SrcInfo<std::string> FieldName;

  template <class R = ArgumentsInputGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"fieldName", &R::FieldName}};
  }
};

struct LimitInputGraphqlConfig {
  types::SrcInfo<std::string> FieldName;

  template <class R = LimitInputGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"fieldName", &R::FieldName}};
  }
};

struct OffsetInputGraphqlConfig {
  types::SrcInfo<std::string> FieldName;

  template <class R = OffsetInputGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"fieldName", &R::FieldName}};
  }
};

struct FilterInputOperatorNames {
  // All four names are required; the new project uses "_and", "_or", "_not" and "_is_null".
  types::SrcInfo<std::string> And;
  types::SrcInfo<std::string> Or;
  types::SrcInfo<std::string> Not;
  types::SrcInfo<std::string> IsNull;

  template <class R = FilterInputOperatorNames>
  static constexpr auto Fields() {
    // The key texts, not the member names, appear in the written form: And is written as "and",
    // IsNull as "isNull".
    return std::tuple{
        types::Field{"and", &R::And},
        types::Field{"or", &R::Or},
        types::Field{"not", &R::Not},
        types::Field{"isNull", &R::IsNull},
    };
  }
};

struct FilterInputGraphqlConfig {
  types::SrcInfo<std::string> FieldName;
  // OperatorNames is required, so a filter input read without it is written with an operatorNames
  // record whose four names are empty texts.
  types::SrcInfo<FilterInputOperatorNames> OperatorNames;

  template <class R = FilterInputGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldName", &R::FieldName},
        types::Field{"operatorNames", &R::OperatorNames},
    };
  }
};

struct OrderByDirectionValues {
  // The texts used for ascending and descending values; the new project sets them to "Asc" and
  // "Desc".
  types::SrcInfo<std::string> Asc;
  types::SrcInfo<std::string> Desc;

  template <class R = OrderByDirectionValues>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"asc", &R::Asc},
        types::Field{"desc", &R::Desc},
    };
  }
};

struct OrderByEnumTypeName {
  // Elements are OrderByDirection1 values, and the list keeps its read order.
  types::SrcInfo<types::List<OrderByDirection1>> Directions;
  types::SrcInfo<std::string> TypeName;

  template <class R = OrderByEnumTypeName>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"directions", &R::Directions},
        types::Field{"typeName", &R::TypeName},
    };
  }
};

struct OrderByInputGraphqlConfig {
  types::SrcInfo<std::string> FieldName;
  // Both EnumDirectionValues and EnumTypeNames are required; the new project gives one enum type
  // name, "OrderBy", listing both directions.
  types::SrcInfo<OrderByDirectionValues> EnumDirectionValues;
  types::SrcInfo<types::List<OrderByEnumTypeName>> EnumTypeNames;

  template <class R = OrderByInputGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldName", &R::FieldName},
        types::Field{"enumDirectionValues", &R::EnumDirectionValues},
        types::Field{"enumTypeNames", &R::EnumTypeNames},
    };
  }
};

struct AggregateGraphqlConfig {
  // Three required names; the new project uses "filter_input", "_count" and "_count_distinct".
  types::SrcInfo<std::string> FilterInputFieldName;
  types::SrcInfo<std::string> CountFieldName;
  types::SrcInfo<std::string> CountDistinctFieldName;

  template <class R = AggregateGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"filterInputFieldName", &R::FilterInputFieldName},
        types::Field{"countFieldName", &R::CountFieldName},
        types::Field{"countDistinctFieldName", &R::CountDistinctFieldName},
    };
  }
};

struct QueryGraphqlConfig {
  // Only the root operation type name is required; each input record is optional and left out of
  // the written query when absent.
  types::SrcInfo<std::string> RootOperationTypeName;
  types::Opt<ArgumentsInputGraphqlConfig> ArgumentsInput;
  types::Opt<LimitInputGraphqlConfig> LimitInput;
  types::Opt<OffsetInputGraphqlConfig> OffsetInput;
  types::Opt<FilterInputGraphqlConfig> FilterInput;
  types::Opt<OrderByInputGraphqlConfig> OrderByInput;
  types::Opt<AggregateGraphqlConfig> Aggregate;

  template <class R = QueryGraphqlConfig>
  static constexpr auto Fields() {
    // The keys are written in this order, so a query record's written form lists the root name
    // before the inputs.
    return std::tuple{
        types::Field{"rootOperationTypeName", &R::RootOperationTypeName},
        types::Field{"argumentsInput", &R::ArgumentsInput},
        types::Field{"limitInput", &R::LimitInput},
        types::Field{"offsetInput", &R::OffsetInput},
        types::Field{"filterInput", &R::FilterInput},
        types::Field{"orderByInput", &R::OrderByInput},
        types::Field{"aggregate", &R::Aggregate},
    };
  }
};

struct MutationGraphqlConfig {
  // Mutation and subscription each hold only a root operation type name; the new project names the
  // mutation root "Mutation" and sets no subscription.
  types::SrcInfo<std::string> RootOperationTypeName;

  template <class R = MutationGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"rootOperationTypeName", &R::RootOperationTypeName}};
  }
};

struct SubscriptionGraphqlConfig {
  types::SrcInfo<std::string> RootOperationTypeName;

  template <class R = SubscriptionGraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"rootOperationTypeName", &R::RootOperationTypeName}};
  }
};

struct GraphqlApolloFederationConfig {
  types::SrcInfo<bool> EnableRootFields;

  template <class R = GraphqlApolloFederationConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"enableRootFields", &R::EnableRootFields}};
  }
};

// ---- the GraphqlConfig document ----

// The definition keys a GraphqlConfig document uses, as the catch-all
// definitions hold them (same keys, same order).
struct GraphqlConfigV1 {
  // All four keys are optional; NewProjectGraphqlConfig fills query and mutation only, so
  // subscription and apolloFederation are absent from its written form.
  types::Opt<QueryGraphqlConfig> Query;
  types::Opt<MutationGraphqlConfig> Mutation;
  types::Opt<SubscriptionGraphqlConfig> Subscription;
  types::Opt<GraphqlApolloFederationConfig> ApolloFederation;

  template <class R = GraphqlConfigV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"query", &R::Query},
        types::Field{"mutation", &R::Mutation},
        types::Field{"subscription", &R::Subscription},
        types::Field{"apolloFederation", &R::ApolloFederation},
    };
  }
};

// A GraphqlConfig document; written as the generic document's envelope
// (no "date") writes it.
struct GraphqlConfig {
  // Kind and Version are plain texts; nothing in these records checks that they read
  // "GraphqlConfig" and "v1".
  types::SrcInfo<std::string> Kind;
  types::SrcInfo<std::string> Version;
  // Definition is required, so a document read without it is written with an empty definition, {}.
  types::SrcInfo<GraphqlConfigV1> Definition;

  template <class R = GraphqlConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// The GraphqlConfig document of a new project (kind "GraphqlConfig", version
// "v1", "query" and "mutation" with the standard input names). No wrapper
// carries a position or comments.
GraphqlConfig NewProjectGraphqlConfig();

}  // namespace qox::metadata

// The codecs of these records are compiled once: YAML, equality and walks in
// boolean_expressions.cpp, JSON in boolean_expressions_json.cpp (see
// pkg/types/instantiate.h).
#define QOX_METADATA_BOOLEAN_EXPRESSIONS_RECORDS(X)         \
  X(qox::metadata::BooleanExpressionComparableField)        \
  X(qox::metadata::BooleanExpressionComparableRelationship) \
  X(qox::metadata::ComparisonOperator)                      \
  X(qox::metadata::DataConnectorOperatorMapping)            \
  X(qox::metadata::BooleanExpressionLogicalOperators)       \
  X(qox::metadata::BooleanExpressionIsNull)                 \
  X(qox::metadata::EnableAllOrSpecific)                     \
  X(qox::metadata::ComparableField)                         \
  X(qox::metadata::AggregateCountDefinition)                \
  X(qox::metadata::AggregatableFieldDefinition)             \
  X(qox::metadata::AggregationFunctionDefinition)           \
  X(qox::metadata::AggregateFunctionMapping)                \
  X(qox::metadata::DataConnectorAggregationFunctionMapping) \
  X(qox::metadata::ObjectClass)                             \
  X(qox::metadata::ScalarClass)                             \
  X(qox::metadata::OperandClass)                            \
  X(qox::metadata::ArgumentsInputGraphqlConfig)             \
  X(qox::metadata::LimitInputGraphqlConfig)                 \
  X(qox::metadata::OffsetInputGraphqlConfig)                \
  X(qox::metadata::FilterInputOperatorNames)                \
  X(qox::metadata::FilterInputGraphqlConfig)                \
  X(qox::metadata::OrderByDirectionValues)                  \
  X(qox::metadata::OrderByEnumTypeName)                     \
  X(qox::metadata::OrderByInputGraphqlConfig)               \
  X(qox::metadata::AggregateGraphqlConfig)                  \
  X(qox::metadata::QueryGraphqlConfig)                      \
  X(qox::metadata::MutationGraphqlConfig)                   \
  X(qox::metadata::SubscriptionGraphqlConfig)               \
  X(qox::metadata::GraphqlApolloFederationConfig)           \
  X(qox::metadata::GraphqlConfigV1)                         \
  X(qox::metadata::GraphqlConfig)
// Declares each record's codec instances extern, so files including this header use the ones
// compiled in the two .cpp files named above rather than compiling their own.
QOX_METADATA_BOOLEAN_EXPRESSIONS_RECORDS(QOX_EXTERN_CODEC)
