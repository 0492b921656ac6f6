// DataConnectorLink: the metadata document that ties a subgraph to one data
// connector (its URL, the headers sent to it, and a snapshot of the schema and
// capabilities the connector reports), the literal-or-environment value
// EnvironmentValue, and URLClass, the "url" of the catch-all definitions.
//
// The snapshot keeps the connector protocol's own snake_case keys. Capability
// objects are opaque: kept whole as read, their numbers at their exact value.
// The snapshot is filled from a running connector's /schema and /capabilities
// answers; a Type nested deeper than the readers' depth limits fails to read
// with an error.
#pragma once

#include <string>
#include <string_view>

#include "pkg/types/field.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/metadata/model_command.h"
#include "pkg/types/record.h"

namespace qox::metadata {

// A value given literally ("value") or taken from an environment variable
// ("valueFromEnv"). Nothing checks that exactly one is given; where the value
// is resolved, "value" wins.
struct EnvironmentValue {
  types::Opt<std::string> Value;
  types::Opt<std::string> ValueFromEnv;

  template <class R = EnvironmentValue>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"value", &R::Value},
        types::Field{"valueFromEnv", &R::ValueFromEnv},
    };
  }
};

struct ReadWriteUrls {
  types::SrcInfo<EnvironmentValue> Read;
  types::SrcInfo<EnvironmentValue> Write;

  template <class R = ReadWriteUrls>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"read", &R::Read},
        types::Field{"write", &R::Write},
    };
  }
};

// One of the two keys is meant to be given; both stay when both are present.
struct DataConnectorURLV1 {
  types::Opt<EnvironmentValue> SingleURL;
  types::Opt<metadata::ReadWriteUrls> ReadWriteUrls;

  template <class R = DataConnectorURLV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"singleUrl", &R::SingleURL},
        types::Field{"readWriteUrls", &R::ReadWriteUrls},
    };
  }
};

// The "url" of the catch-all definitions: a link's URL and the plain
// EnvironmentValue form of other kinds, merged.
struct URLClass {
  types::Opt<EnvironmentValue> SingleURL;
  types::Opt<metadata::ReadWriteUrls> ReadWriteUrls;
  types::Opt<std::string> Value;
  types::Opt<std::string> ValueFromEnv;

  template <class R = URLClass>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"singleUrl", &R::SingleURL},
        types::Field{"readWriteUrls", &R::ReadWriteUrls},
        types::Field{"value", &R::Value},
        types::Field{"valueFromEnv", &R::ValueFromEnv},
    };
  }
};

// An opaque capability object: a mapping of text keys to any values, kept
// whole as read (nested mappings and lists included) and written with its
// keys sorted. Numbers keep their exact value: JSON integers are held as
// integers, never rounded through a double. Two objects are equal when their
// mappings have the same entries (in any order), their lists the same
// elements in order, and their numbers the same value (2 equals 2.0); the
// keys are found through an index, so reading and comparing take time in
// proportion to the objects' size.
struct OpaqueObject {
  types::Value Object = types::Value::Map{};  // always a mapping

  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  bool operator==(const OpaqueObject& o) const;
};

// ---- capabilities ----

struct NestedFieldCapabilities {
  types::Opt<OpaqueObject> FilterBy;
  types::Opt<OpaqueObject> OrderBy;
  types::Opt<OpaqueObject> Aggregates;

  template <class R = NestedFieldCapabilities>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"filter_by", &R::FilterBy},
        types::Field{"order_by", &R::OrderBy},
        types::Field{"aggregates", &R::Aggregates},
    };
  }
};

struct QueryCapabilities {
  types::Opt<OpaqueObject> Aggregates;
  types::Opt<OpaqueObject> Variables;
  types::Opt<OpaqueObject> Explain;
  types::Opt<NestedFieldCapabilities> NestedFields;

  template <class R = QueryCapabilities>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"aggregates", &R::Aggregates},
        types::Field{"variables", &R::Variables},
        types::Field{"explain", &R::Explain},
        types::Field{"nested_fields", &R::NestedFields},
    };
  }
};

struct MutationCapabilities {
  types::Opt<OpaqueObject> Transactional;
  types::Opt<OpaqueObject> Explain;

  template <class R = MutationCapabilities>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"transactional", &R::Transactional},
        types::Field{"explain", &R::Explain},
    };
  }
};

struct RelationshipCapabilities {
  types::Opt<OpaqueObject> RelationComparisons;
  types::Opt<OpaqueObject> OrderByAggregate;

  template <class R = RelationshipCapabilities>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"relation_comparisons", &R::RelationComparisons},
        types::Field{"order_by_aggregate", &R::OrderByAggregate},
    };
  }
};

struct Capabilities {
  types::SrcInfo<QueryCapabilities> Query;
  types::SrcInfo<MutationCapabilities> Mutation;
  types::Opt<RelationshipCapabilities> Relationships;

  template <class R = Capabilities>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"query", &R::Query},
        types::Field{"mutation", &R::Mutation},
        types::Field{"relationships", &R::Relationships},
    };
  }
};

struct CapabilitiesResponse {
  types::SrcInfo<std::string> Version;
  types::SrcInfo<metadata::Capabilities> Capabilities;

  template <class R = CapabilitiesResponse>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"version", &R::Version},
        types::Field{"capabilities", &R::Capabilities},
    };
  }
};

// ---- schema ----

// A type reference. It nests itself; which keys it carries follows from its
// "type" text, and nothing checks that they match.
struct Type {
  types::SrcInfo<TypeType> Type_;  // "type" (a member cannot take its record's name)
  types::Opt<std::string> Name;
  types::Opt<metadata::Type> UnderlyingType;
  types::Opt<metadata::Type> ElementType;
  types::Opt<std::string> ObjectTypeName;

  template <class R = metadata::Type>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type_},
        types::Field{"name", &R::Name},
        types::Field{"underlying_type", &R::UnderlyingType},
        types::Field{"element_type", &R::ElementType},
        types::Field{"object_type_name", &R::ObjectTypeName},
    };
  }
};

struct Representation {
  types::SrcInfo<RepresentationType> Type;
  types::Opt<types::List<std::string>> OneOf;

  template <class R = Representation>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"one_of", &R::OneOf},
    };
  }
};

struct AggregateFunctionDefinition {
  types::SrcInfo<metadata::Type> ResultType;

  template <class R = AggregateFunctionDefinition>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"result_type", &R::ResultType}};
  }
};

struct ComparisonOperatorDefinition {
  types::SrcInfo<ComparisonOperatorDefinitionType> Type;
  types::Opt<metadata::Type> ArgumentType;

  template <class R = ComparisonOperatorDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"argument_type", &R::ArgumentType},
    };
  }
};

struct ScalarType {
  types::Opt<metadata::Representation> Representation;
  types::SrcInfo<types::Map<AggregateFunctionDefinition>> AggregateFunctions;
  types::SrcInfo<types::Map<ComparisonOperatorDefinition>> ComparisonOperators;

  template <class R = ScalarType>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"representation", &R::Representation},
        types::Field{"aggregate_functions", &R::AggregateFunctions},
        types::Field{"comparison_operators", &R::ComparisonOperators},
    };
  }
};

struct ArgumentInfo {
  types::Opt<std::string> Description;
  types::SrcInfo<metadata::Type> Type;

  template <class R = ArgumentInfo>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"description", &R::Description},
        types::Field{"type", &R::Type},
    };
  }
};

struct ObjectField {
  types::Opt<std::string> Description;
  types::SrcInfo<metadata::Type> Type;
  types::Opt<types::Map<ArgumentInfo>> Arguments;

  template <class R = ObjectField>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"description", &R::Description},
        types::Field{"type", &R::Type},
        types::Field{"arguments", &R::Arguments},
    };
  }
};

struct ObjectType {
  types::Opt<std::string> Description;
  types::SrcInfo<types::Map<ObjectField>> Fields_;  // "fields" (Fields() is the field table)

  template <class R = ObjectType>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"description", &R::Description},
        types::Field{"fields", &R::Fields_},
    };
  }
};

struct UniquenessConstraint {
  types::SrcInfo<types::List<std::string>> UniqueColumns;

  template <class R = UniquenessConstraint>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"unique_columns", &R::UniqueColumns}};
  }
};

struct ForeignKeyConstraint {
  types::SrcInfo<types::Map<std::string>> ColumnMapping;
  types::SrcInfo<std::string> ForeignCollection;

  template <class R = ForeignKeyConstraint>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"column_mapping", &R::ColumnMapping},
        types::Field{"foreign_collection", &R::ForeignCollection},
    };
  }
};

struct CollectionInfo {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Description;
  types::SrcInfo<types::Map<ArgumentInfo>> Arguments;
  types::SrcInfo<std::string> Type;  // the collection's object type name
  types::SrcInfo<types::Map<UniquenessConstraint>> UniquenessConstraints;
  types::SrcInfo<types::Map<ForeignKeyConstraint>> ForeignKeys;

  template <class R = CollectionInfo>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
        types::Field{"arguments", &R::Arguments},
        types::Field{"type", &R::Type},
        types::Field{"uniqueness_constraints", &R::UniquenessConstraints},
        types::Field{"foreign_keys", &R::ForeignKeys},
    };
  }
};

struct FunctionInfo {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Description;
  types::SrcInfo<types::Map<ArgumentInfo>> Arguments;
  types::SrcInfo<metadata::Type> ResultType;

  template <class R = FunctionInfo>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
        types::Field{"arguments", &R::Arguments},
        types::Field{"result_type", &R::ResultType},
    };
  }
};

struct ProcedureInfo {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Description;
  types::SrcInfo<types::Map<ArgumentInfo>> Arguments;
  types::SrcInfo<metadata::Type> ResultType;

  template <class R = ProcedureInfo>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
        types::Field{"arguments", &R::Arguments},
        types::Field{"result_type", &R::ResultType},
    };
  }
};

struct SchemaResponse {
  types::SrcInfo<types::Map<metadata::ScalarType>> ScalarTypes;
  types::SrcInfo<types::Map<metadata::ObjectType>> ObjectTypes;
  types::SrcInfo<types::List<CollectionInfo>> Collections;
  types::SrcInfo<types::List<FunctionInfo>> Functions;
  types::SrcInfo<types::List<ProcedureInfo>> Procedures;

  template <class R = SchemaResponse>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"scalar_types", &R::ScalarTypes},
        types::Field{"object_types", &R::ObjectTypes},
        types::Field{"collections", &R::Collections},
        types::Field{"functions", &R::Functions},
        types::Field{"procedures", &R::Procedures},
    };
  }
};

// The snapshot of a connector's schema and capabilities.
struct SchemaAndCapabilitiesV01 {
  types::SrcInfo<VersionedSchemaAndCapabilitiesVersion> Version;
  types::SrcInfo<SchemaResponse> Schema;
  types::SrcInfo<CapabilitiesResponse> Capabilities;

  template <class R = SchemaAndCapabilitiesV01>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"version", &R::Version},
        types::Field{"schema", &R::Schema},
        types::Field{"capabilities", &R::Capabilities},
    };
  }
};

// The version the program writes into every snapshot it makes.
inline constexpr std::string_view kSnapshotVersion = "v0.1";

// Whether a fresh snapshot differs from the stored one, as records: positions,
// comments, key order and undeclared keys play no part; maps compare by their
// entries, lists by their elements in order, and an absent map or list differs
// from an empty one.
bool SnapshotsEqual(const SchemaAndCapabilitiesV01& a, const SchemaAndCapabilitiesV01& b);

// ---- the link document ----

struct DataConnectorLinkV1 {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<DataConnectorURLV1> URL;
  types::Opt<types::Map<EnvironmentValue>> Headers;
  types::SrcInfo<SchemaAndCapabilitiesV01> Schema;
  types::Opt<types::List<DataConnectorArgumentPreset>> ArgumentPresets;
  types::Opt<metadata::ResponseHeaders> ResponseHeaders;

  template <class R = DataConnectorLinkV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"url", &R::URL},
        types::Field{"headers", &R::Headers},
        types::Field{"schema", &R::Schema},
        types::Field{"argumentPresets", &R::ArgumentPresets},
        types::Field{"responseHeaders", &R::ResponseHeaders},
    };
  }
};

struct DataConnectorLink {
  types::SrcInfo<DataConnectorLinkKind> Kind;
  types::SrcInfo<KavrelSubgraphObjectVersion> Version;
  types::SrcInfo<DataConnectorLinkV1> Definition;

  template <class R = DataConnectorLink>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// The three env var names of a link: "<SUBGRAPH>_<LINK>_READ_URL",
// "..._WRITE_URL" and "..._AUTHORIZATION_HEADER", both names
// upper-cased with strutil::UpperUnicode, nothing else changed.
struct ConnectorEnvVarNames {
  std::string ReadURL, WriteURL, AuthorizationHeader;
};
ConnectorEnvVarNames ConnectorEnvVars(std::string_view linkName, std::string_view subgraphName);

// The document of a new link: URLs and the Authorization header from the
// link's env vars, an empty snapshot (version "v0.1"), and "argumentPresets"
// only when presets holds at least one.
DataConnectorLink NewDataConnectorLink(std::string_view linkName, std::string_view subgraphName,
                                       const types::List<DataConnectorArgumentPreset>& presets = {});

}  // namespace qox::metadata

// The codecs of these records are compiled once: YAML, equality and walks in
// data_connector_link.cpp, JSON in data_connector_link_json.cpp (see
// pkg/types/instantiate.h).
#define QOX_METADATA_DATA_CONNECTOR_LINK_RECORDS(X) \
  X(qox::metadata::EnvironmentValue)                \
  X(qox::metadata::ReadWriteUrls)                   \
  X(qox::metadata::DataConnectorURLV1)              \
  X(qox::metadata::URLClass)                        \
  X(qox::metadata::OpaqueObject)                    \
  X(qox::metadata::NestedFieldCapabilities)         \
  X(qox::metadata::QueryCapabilities)               \
  X(qox::metadata::MutationCapabilities)            \
  X(qox::metadata::RelationshipCapabilities)        \
  X(qox::metadata::Capabilities)                    \
  X(qox::metadata::CapabilitiesResponse)            \
  X(qox::metadata::Type)                            \
  X(qox::metadata::Representation)                  \
  X(qox::metadata::AggregateFunctionDefinition)     \
  X(qox::metadata::ComparisonOperatorDefinition)    \
  X(qox::metadata::ScalarType)                      \
  X(qox::metadata::ArgumentInfo)                    \
  X(qox::metadata::ObjectField)                     \
  X(qox::metadata::ObjectType)                      \
  X(qox::metadata::UniquenessConstraint)            \
  X(qox::metadata::ForeignKeyConstraint)            \
  X(qox::metadata::CollectionInfo)                  \
  X(qox::metadata::FunctionInfo)                    \
  X(qox::metadata::ProcedureInfo)                   \
  X(qox::metadata::SchemaResponse)                  \
  X(qox::metadata::SchemaAndCapabilitiesV01)        \
  X(qox::metadata::DataConnectorLinkV1)             \
  X(qox::metadata::DataConnectorLink)
QOX_METADATA_DATA_CONNECTOR_LINK_RECORDS(QOX_EXTERN_CODEC)
