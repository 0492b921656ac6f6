// Model and command records: argument and field definitions, the mapping of
// a connector's object types, the GraphQL section of a definition (Tion),
// deprecation notes, and a data connector link's argument presets and
// response headers. (The "source" of a model or command is in encoding.h.)
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "pkg/types/field.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/metadata/permissions.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"

namespace qox::metadata {

// ---- arguments and fields ----

struct ArgumentDefinition {
  // SrcInfo fields are required keys, held with their source line and column; a key missing from
  // the input reads as empty text and is still written, as "" in both YAML and JSON.
  types::SrcInfo<std::string> Name;
  types::SrcInfo<std::string> Type;
  // Opt fields are left out of the output when the input lacks them.
  types::Opt<std::string> Description;

  // Fields() pairs each key with its member; keys are written in this table's order whatever their
  // order in the input, and keys not in the table are dropped on reading.
  template <class R = ArgumentDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"type", &R::Type},
        types::Field{"description", &R::Description},
    };
  }
};

// An empty one (no reason) is kept and written as {}.
struct Deprecated {
  types::Opt<std::string> Reason;

  template <class R = Deprecated>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"reason", &R::Reason},
    };
  }
};

// Like ArgumentDefinition except that its type sits under "argumentType"; a "type" key here is not
// in the table and is dropped.
struct FieldArgumentDefinition {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<std::string> ArgumentType;
  types::Opt<std::string> Description;

  template <class R = FieldArgumentDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"argumentType", &R::ArgumentType},
        types::Field{"description", &R::Description},
    };
  }
};

struct ObjectFieldDefinition {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<std::string> Type;
  types::Opt<std::string> Description;
  // "deprecated: {}" sets this with no reason, while "deprecated:" with a null value leaves it
  // unset, so it is not written at all.
  types::Opt<metadata::Deprecated> Deprecated;
  // Each entry is a full FieldArgumentDefinition, kept in input order.
  types::Opt<types::List<FieldArgumentDefinition>> Arguments;

  template <class R = ObjectFieldDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"type", &R::Type},
        types::Field{"description", &R::Description},
        types::Field{"deprecated", &R::Deprecated},
        types::Field{"arguments", &R::Arguments},
    };
  }
};

// ---- type mappings ----

struct ColumnFieldMapping {
  types::SrcInfo<std::string> Name;
  // Maps argument names to text; the map itself carries a source line, but its text values carry
  // none.
  types::Opt<types::Map<std::string>> ArgumentMapping;

  template <class R = ColumnFieldMapping>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"argumentMapping", &R::ArgumentMapping},
    };
  }
};

// Wraps the column so that a mapped field reads as {"column": {...}}.
struct FieldMappingValue {
  types::SrcInfo<ColumnFieldMapping> Column;

  template <class R = FieldMappingValue>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"column", &R::Column},
    };
  }
};

struct DataConnectorTypeMapping {
  types::SrcInfo<std::string> DataConnectorName;
  types::SrcInfo<std::string> DataConnectorObjectType;
  // Keyed by the object type's field name; Find on the map returns null for a name it lacks.
  types::Opt<types::Map<FieldMappingValue>> FieldMapping;

  template <class R = DataConnectorTypeMapping>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"dataConnectorName", &R::DataConnectorName},
        types::Field{"dataConnectorObjectType", &R::DataConnectorObjectType},
        types::Field{"fieldMapping", &R::FieldMapping},
    };
  }
};

// ---- the GraphQL section ----

struct SubscriptionGraphQlDefinition {
  // Required: a subscription without rootField still writes "rootField": "".
  types::SrcInfo<std::string> RootField;
  types::Opt<std::string> Description;
  types::Opt<metadata::Deprecated> Deprecated;
  // Read as a double: YAML writes 1000000 as 1e+06 and JSON writes it as 1000000; .inf and -.inf
  // read from YAML and write back to YAML, but writing them to JSON fails.
  types::Opt<double> PollingIntervalMs;

  template <class R = SubscriptionGraphQlDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"rootField", &R::RootField},
        types::Field{"description", &R::Description},
        types::Field{"deprecated", &R::Deprecated},
        types::Field{"pollingIntervalMs", &R::PollingIntervalMs},
    };
  }
};

struct SelectUniqueGraphQlDefinition {
  types::SrcInfo<std::string> QueryRootField;
  // Required list of field names; an empty one is kept and written as [].
  types::SrcInfo<types::List<std::string>> UniqueIdentifier;
  types::Opt<std::string> Description;
  types::Opt<metadata::Deprecated> Deprecated;
  types::Opt<SubscriptionGraphQlDefinition> Subscription;

  template <class R = SelectUniqueGraphQlDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"queryRootField", &R::QueryRootField},
        types::Field{"uniqueIdentifier", &R::UniqueIdentifier},
        types::Field{"description", &R::Description},
        types::Field{"deprecated", &R::Deprecated},
        types::Field{"subscription", &R::Subscription},
    };
  }
};

// The four keys of SelectManyGraphQlDefinition and
// ModelAggregateGraphQlDefinition.
struct RootFieldKeys {
  // Required although the other three keys are optional: an entry without it is written with
  // queryRootField "", as the out-of-order test shows.
  types::SrcInfo<std::string> QueryRootField;
  types::Opt<std::string> Description;
  types::Opt<metadata::Deprecated> Deprecated;
  types::Opt<SubscriptionGraphQlDefinition> Subscription;

  template <class R = RootFieldKeys>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"queryRootField", &R::QueryRootField},
        types::Field{"description", &R::Description},
        types::Field{"deprecated", &R::Deprecated},
        types::Field{"subscription", &R::Subscription},
    };
  }
};

// Two types with the same four keys taken from RootFieldKeys, each listed separately in
// QOX_METADATA_MODEL_COMMAND_RECORDS so that each gets its own codecs and neither can stand in for
// the other in Tion.
struct SelectManyGraphQlDefinition : RootFieldKeys {};
struct ModelAggregateGraphQlDefinition : RootFieldKeys {};

struct ApolloFederationObjectKey {
  types::SrcInfo<types::List<std::string>> Fields_;  // "fields" (Fields() is the table)

  template <class R = ApolloFederationObjectKey>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fields", &R::Fields_},
    };
  }
};

// The "apolloFederation" key inside "graphql".
struct ObjectApolloFederationConfigClass {
  // Each key is a list of field names; an empty Keys list is kept and written as [].
  types::Opt<types::List<ApolloFederationObjectKey>> Keys;
  // false is kept and written, not dropped as if unset.
  types::Opt<bool> EntitySource;

  template <class R = ObjectApolloFederationConfigClass>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"keys", &R::Keys},
        types::Field{"entitySource", &R::EntitySource},
    };
  }
};

// The "graphql" section of a definition: the keys of every kind at once.
struct Tion {
  // The keys that any one kind of definition uses are not checked here: every key is optional, and
  // those the input lacks stay unset and are not written.
  types::Opt<std::string> TypeName;
  types::Opt<std::string> InputTypeName;
  types::Opt<ObjectApolloFederationConfigClass> ApolloFederation;
  types::Opt<std::string> ComparisonExpressionTypeName;
  types::Opt<std::string> SelectTypeName;
  types::Opt<metadata::Deprecated> Deprecated;
  types::Opt<types::List<SelectUniqueGraphQlDefinition>> SelectUniques;
  types::Opt<SelectManyGraphQlDefinition> SelectMany;
  types::Opt<std::string> ArgumentsInputType;
  types::Opt<std::string> OrderByExpressionType;
  types::Opt<std::string> FilterInputTypeName;
  types::Opt<ModelAggregateGraphQlDefinition> Aggregate;
  types::Opt<std::string> RootFieldName;
  // Text outside the known kinds, such as "Mutation_lower" in the tests, is kept and written back
  // as read.
  types::Opt<GraphQlRootFieldKind> RootFieldKind;
  types::Opt<std::string> AggregateFieldName;

  template <class R = Tion>
  static constexpr auto Fields() {
    // This order is the output order: an input that starts with rootFieldKind still writes
    // typeName first and rootFieldKind last.
    return std::tuple{
        types::Field{"typeName", &R::TypeName},
        types::Field{"inputTypeName", &R::InputTypeName},
        types::Field{"apolloFederation", &R::ApolloFederation},
        types::Field{"comparisonExpressionTypeName", &R::ComparisonExpressionTypeName},
        types::Field{"selectTypeName", &R::SelectTypeName},
        types::Field{"deprecated", &R::Deprecated},
        types::Field{"selectUniques", &R::SelectUniques},
        types::Field{"selectMany", &R::SelectMany},
        types::Field{"argumentsInputType", &R::ArgumentsInputType},
        types::Field{"orderByExpressionType", &R::OrderByExpressionType},
        types::Field{"filterInputTypeName", &R::FilterInputTypeName},
        types::Field{"aggregate", &R::Aggregate},
        types::Field{"rootFieldName", &R::RootFieldName},
        types::Field{"rootFieldKind", &R::RootFieldKind},
        types::Field{"aggregateFieldName", &R::AggregateFieldName},
    };
  }
};

// ---- data connector link extras ----

struct ResponseHeaders {
  // All three keys are required, so one left out is written as empty text.
  types::SrcInfo<std::string> HeadersField;
  types::SrcInfo<std::string> ResultField;
  // Header names, kept in input order.
  types::SrcInfo<types::List<std::string>> ForwardHeaders;

  template <class R = ResponseHeaders>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"headersField", &R::HeadersField},
        types::Field{"resultField", &R::ResultField},
        types::Field{"forwardHeaders", &R::ForwardHeaders},
    };
  }
};

// Both keys are required: read from {}, they are written as null in JSON but as forward: [] and
// additional: {} in YAML.
struct HTTPHeadersPreset {
  types::SrcInfo<types::List<std::string>> Forward;           // header names
  // Each value is a ValueExpression from permissions.h, holding a literal or a session variable
  // name.
  types::SrcInfo<types::Map<ValueExpression>> Additional;     // header name to value

  template <class R = HTTPHeadersPreset>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"forward", &R::Forward},
        types::Field{"additional", &R::Additional},
    };
  }
};

// Holds only httpHeaders, so a preset value reads as {"httpHeaders": {...}}.
struct DataConnectorArgumentPresetValue {
  types::SrcInfo<HTTPHeadersPreset> HTTPHeaders;

  template <class R = DataConnectorArgumentPresetValue>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"httpHeaders", &R::HTTPHeaders},
    };
  }
};

// One entry of a link's argument presets: the connector argument named and the value it is given.
struct DataConnectorArgumentPreset {
  types::SrcInfo<std::string> Argument;  // the connector argument the preset fills
  types::SrcInfo<DataConnectorArgumentPresetValue> Value;

  template <class R = DataConnectorArgumentPreset>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"argument", &R::Argument},
        types::Field{"value", &R::Value},
    };
  }
};

}  // namespace qox::metadata

// The codecs of these records are compiled once: YAML, equality and walks in
// model_command.cpp, JSON in model_command_json.cpp (see
// pkg/types/instantiate.h).
#define QOX_METADATA_MODEL_COMMAND_RECORDS(X)         \
  X(qox::metadata::ArgumentDefinition)                \
  X(qox::metadata::Deprecated)                        \
  X(qox::metadata::FieldArgumentDefinition)           \
  X(qox::metadata::ObjectFieldDefinition)             \
  X(qox::metadata::ColumnFieldMapping)                \
  X(qox::metadata::FieldMappingValue)                 \
  X(qox::metadata::DataConnectorTypeMapping)          \
  X(qox::metadata::SubscriptionGraphQlDefinition)     \
  X(qox::metadata::SelectUniqueGraphQlDefinition)     \
  X(qox::metadata::RootFieldKeys)                     \
  X(qox::metadata::SelectManyGraphQlDefinition)       \
  X(qox::metadata::ModelAggregateGraphQlDefinition)   \
  X(qox::metadata::ApolloFederationObjectKey)         \
  X(qox::metadata::ObjectApolloFederationConfigClass) \
  X(qox::metadata::Tion)                              \
  X(qox::metadata::ResponseHeaders)                   \
  X(qox::metadata::HTTPHeadersPreset)                 \
  X(qox::metadata::DataConnectorArgumentPresetValue)  \
  X(qox::metadata::DataConnectorArgumentPreset)
// Marks every listed record's codecs extern, so a file including this header uses the copies
// compiled in model_command.cpp and model_command_json.cpp; a record gets compiled codecs only by
// being in the list.
QOX_METADATA_MODEL_COMMAND_RECORDS(QOX_EXTERN_CODEC)
