// Metadata documents and the build document.
//
// A ".vqd" file is a YAML stream of metadata documents, each one object:
// a kind, an optional version and date, and a definition whose keys depend
// on the kind. Two envelope forms read them:
//   V2SubgraphObject      read form: kind, date, version, and the catch-all
//                         definition of 45 keys (every kind's keys at once);
//                         what the build document is assembled from
//   KavrelSubgraphObject  rewrite form: kind, version, definition of 43 keys
//                         (no "allowRoleEmulationBy", no "mode"); what a file
//                         is read in when one link document in it is rewritten
// V2Metadata is the build document: every object of every subgraph, written
// as one compact JSON text for a build (WriteBuildJSON).
//
// Reading files, the new project's documents and the rewrite of a file are in
// vqd_file.h; resolving a build error's path back to a file position is in
// build_path.h.
#pragma once

#include <string>
#include <tuple>

#include "pkg/errs/errs.h"
#include "pkg/types/field.h"
#include "pkg/types/metadata/auth_config.h"
#include "pkg/types/metadata/boolean_expressions.h"
#include "pkg/types/metadata/data_connector_link.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/metadata/model_command.h"
#include "pkg/types/metadata/permissions.h"
#include "pkg/types/metadata/relationships.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"

namespace qox::metadata {

// The members behind those keys. (`Fields_` because `Fields` is the table.)
struct SharedDefinitionMembers {
  // Copies, moves and destruction go through every record a definition can
  // hold: they are compiled once, in documents.cpp, here and in the records
  // below.
  SharedDefinitionMembers();
  SharedDefinitionMembers(const SharedDefinitionMembers&);
  SharedDefinitionMembers(SharedDefinitionMembers&&) noexcept;
  SharedDefinitionMembers& operator=(const SharedDefinitionMembers&);
  SharedDefinitionMembers& operator=(SharedDefinitionMembers&&) noexcept;
  ~SharedDefinitionMembers();

  types::Opt<std::string> Name;
  types::Opt<URLClass> URL;
  types::Opt<types::Map<EnvironmentValue>> Headers;
  types::Opt<SchemaAndCapabilitiesV01> Schema;
  types::Opt<types::List<DataConnectorArgumentPreset>> ArgumentPresets;
  types::Opt<metadata::ResponseHeaders> ResponseHeaders;
  types::Opt<QueryGraphqlConfig> Query;
  types::Opt<MutationGraphqlConfig> Mutation;
  types::Opt<SubscriptionGraphqlConfig> Subscription;
  types::Opt<GraphqlApolloFederationConfig> ApolloFederation;
  types::Opt<types::List<ObjectFieldDefinition>> Fields_;
  types::Opt<types::List<std::string>> GlobalIDFields;
  types::Opt<Tion> Graphql;
  types::Opt<std::string> Description;
  types::Opt<types::List<metadata::DataConnectorTypeMapping>> DataConnectorTypeMapping;
  types::Opt<std::string> ObjectType;
  types::Opt<std::string> DataConnectorName;
  types::Opt<std::string> DataConnectorObjectType;
  types::Opt<types::List<ComparableField>> ComparableFields;
  types::Opt<OperandClass> Operand;
  types::Opt<BooleanExpressionLogicalOperators> LogicalOperators;
  types::Opt<BooleanExpressionIsNull> IsNull;
  types::Opt<std::string> DataConnectorScalarType;
  types::Opt<std::string> Representation;
  types::Opt<AggregateCountDefinition> Count;
  types::Opt<AggregateCountDefinition> CountDistinct;
  types::Opt<bool> GlobalIDSource;
  types::Opt<types::List<ArgumentDefinition>> Arguments;
  types::Opt<SourceUnion> Source;
  types::Opt<std::string> FilterExpressionType;
  types::Opt<types::List<OrderableField>> OrderableFields;
  types::Opt<std::string> AggregateExpression;
  types::Opt<std::string> OutputType;
  types::Opt<std::string> SourceType;
  types::Opt<RelationshipTarget> Target;
  types::Opt<types::List<RelationshipMapping>> Mapping;
  types::Opt<metadata::Deprecated> Deprecated;
  types::Opt<std::string> TypeName;
  types::Opt<types::List<Permission>> Permissions;
  types::Opt<std::string> ModelName;
  types::Opt<std::string> CommandName;
  types::Opt<DefinitionPre> Pre;
  types::Opt<LifecyclePreSEPluginHookConfig> Config;
};

// The definition keys both catch-all forms share: rows 3 to 45 of the read
// form, in order. R is the record the table is for.
template <class R>
constexpr auto SharedDefinitionFields() {
  return std::tuple{
      types::Field{"name", &R::Name},
      types::Field{"url", &R::URL},
      types::Field{"headers", &R::Headers},
      types::Field{"schema", &R::Schema},
      types::Field{"argumentPresets", &R::ArgumentPresets},
      types::Field{"responseHeaders", &R::ResponseHeaders},
      types::Field{"query", &R::Query},
      types::Field{"mutation", &R::Mutation},
      types::Field{"subscription", &R::Subscription},
      types::Field{"apolloFederation", &R::ApolloFederation},
      types::Field{"fields", &R::Fields_},
      types::Field{"globalIdFields", &R::GlobalIDFields},
      types::Field{"graphql", &R::Graphql},
      types::Field{"description", &R::Description},
      types::Field{"dataConnectorTypeMapping", &R::DataConnectorTypeMapping},
      types::Field{"objectType", &R::ObjectType},
      types::Field{"dataConnectorName", &R::DataConnectorName},
      types::Field{"dataConnectorObjectType", &R::DataConnectorObjectType},
      types::Field{"comparableFields", &R::ComparableFields},
      types::Field{"operand", &R::Operand},
      types::Field{"logicalOperators", &R::LogicalOperators},
      types::Field{"isNull", &R::IsNull},
      types::Field{"dataConnectorScalarType", &R::DataConnectorScalarType},
      types::Field{"representation", &R::Representation},
      types::Field{"count", &R::Count},
      types::Field{"countDistinct", &R::CountDistinct},
      types::Field{"globalIdSource", &R::GlobalIDSource},
      types::Field{"arguments", &R::Arguments},
      types::Field{"source", &R::Source},
      types::Field{"filterExpressionType", &R::FilterExpressionType},
      types::Field{"orderableFields", &R::OrderableFields},
      types::Field{"aggregateExpression", &R::AggregateExpression},
      types::Field{"outputType", &R::OutputType},
      types::Field{"sourceType", &R::SourceType},
      types::Field{"target", &R::Target},
      types::Field{"mapping", &R::Mapping},
      types::Field{"deprecated", &R::Deprecated},
      types::Field{"typeName", &R::TypeName},
      types::Field{"permissions", &R::Permissions},
      types::Field{"modelName", &R::ModelName},
      types::Field{"commandName", &R::CommandName},
      types::Field{"pre", &R::Pre},
      types::Field{"config", &R::Config},
  };
}

// The catch-all definition in read form: all 45 keys, all optional.
struct V2SubgraphObjectDefinition : SharedDefinitionMembers {
  V2SubgraphObjectDefinition();  // see SharedDefinitionMembers
  V2SubgraphObjectDefinition(const V2SubgraphObjectDefinition&);
  V2SubgraphObjectDefinition(V2SubgraphObjectDefinition&&) noexcept;
  V2SubgraphObjectDefinition& operator=(const V2SubgraphObjectDefinition&);
  V2SubgraphObjectDefinition& operator=(V2SubgraphObjectDefinition&&) noexcept;
  ~V2SubgraphObjectDefinition();

  types::Opt<std::string> AllowRoleEmulationBy;
  types::Opt<AuthModeConfig> Mode;

  template <class R = V2SubgraphObjectDefinition>
  static constexpr auto Fields() {
    return std::tuple_cat(
        std::tuple{
            types::Field{"allowRoleEmulationBy", &R::AllowRoleEmulationBy},
            types::Field{"mode", &R::Mode},
        },
        SharedDefinitionFields<R>());
  }
};

// One metadata document in read form.
struct V2SubgraphObject {
  V2SubgraphObject();  // see SharedDefinitionMembers
  V2SubgraphObject(const V2SubgraphObject&);
  V2SubgraphObject(V2SubgraphObject&&) noexcept;
  V2SubgraphObject& operator=(const V2SubgraphObject&);
  V2SubgraphObject& operator=(V2SubgraphObject&&) noexcept;
  ~V2SubgraphObject();

  types::SrcInfo<V2SubgraphObjectKind> Kind;
  types::Opt<std::string> Date;
  types::Opt<V2SubgraphObjectVersion> Version;
  types::Opt<V2SubgraphObjectDefinition> Definition;

  template <class R = V2SubgraphObject>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"date", &R::Date},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// The catch-all definition in rewrite form: rows 3 to 45, all optional.
struct KavrelSubgraphObjectDefinition : SharedDefinitionMembers {
  KavrelSubgraphObjectDefinition();  // see SharedDefinitionMembers
  KavrelSubgraphObjectDefinition(const KavrelSubgraphObjectDefinition&);
  KavrelSubgraphObjectDefinition(KavrelSubgraphObjectDefinition&&) noexcept;
  KavrelSubgraphObjectDefinition& operator=(const KavrelSubgraphObjectDefinition&);
  KavrelSubgraphObjectDefinition& operator=(KavrelSubgraphObjectDefinition&&) noexcept;
  ~KavrelSubgraphObjectDefinition();
  template <class R = KavrelSubgraphObjectDefinition>
  static constexpr auto Fields() {
    return SharedDefinitionFields<R>();
  }
};

// One metadata document in rewrite form: all three keys always written.
struct KavrelSubgraphObject {
  KavrelSubgraphObject();  // see SharedDefinitionMembers
  KavrelSubgraphObject(const KavrelSubgraphObject&);
  KavrelSubgraphObject(KavrelSubgraphObject&&) noexcept;
  KavrelSubgraphObject& operator=(const KavrelSubgraphObject&);
  KavrelSubgraphObject& operator=(KavrelSubgraphObject&&) noexcept;
  ~KavrelSubgraphObject();

  types::SrcInfo<KavrelSubgraphObjectKind> Kind;
  types::SrcInfo<KavrelSubgraphObjectVersion> Version;
  types::SrcInfo<KavrelSubgraphObjectDefinition> Definition;

  template <class R = KavrelSubgraphObject>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// One subgraph of the build document. Each element of Objects carries the
// path of the ".vqd" file it was read from (and no position of its own).
struct V2Subgraph {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<types::List<V2SubgraphObject>> Objects;

  template <class R = V2Subgraph>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"objects", &R::Objects},
    };
  }
};

// The build document.
struct V2Metadata {
  types::SrcInfo<MetadataVersion> Version;
  types::Opt<types::List<V2Subgraph>> Subgraphs;

  template <class R = V2Metadata>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"version", &R::Version},
        types::Field{"subgraphs", &R::Subgraphs},
    };
  }
};

// The only build document version the program writes.
inline constexpr std::string_view kMetadataVersion = "v2";

// A V2Subgraph with the given name wrapper and objects ("objects" always set,
// also when empty).
V2Subgraph NewV2Subgraph(types::SrcInfo<std::string> name, std::vector<types::SrcInfo<V2SubgraphObject>> objects);

// The build document of these subgraphs: "version" "v2" and "subgraphs"
// present, also when empty.
V2Metadata NewV2Metadata(std::vector<V2Subgraph> subgraphs);

// The build document as one compact JSON text: keys in table order, map keys
// in byte order, no white space, no trailing newline. Fails only on a number
// JSON cannot hold or a free-form mapping with a key that is not text.
Result<std::string> WriteBuildJSON(const V2Metadata& md);

// ---- the documents of a new project (no positions, no comments) ----

// "AuthConfig", version "v2": mode.noAuth with role "admin" and an empty map
// of session variables.
V2SubgraphObject AuthConfigObject();
// "CompatibilityConfig" with the given date, no version, no definition.
V2SubgraphObject CompatibilityConfigObject(std::string date);
// "GraphqlConfig", version "v1": the fixed query and mutation names.
V2SubgraphObject GraphqlConfigObject();

// The build document of a new project: a subgraph named globalsName holding
// the three documents above (only when the name is not empty), then a
// subgraph named defaultName with no objects (only when not empty).
V2Metadata FullInitMetadata(std::string_view globalsName, std::string_view defaultName, std::string date);

}  // namespace qox::metadata

// The codecs of these records are compiled once: YAML, equality and walks in
// documents_yaml.cpp, JSON in documents_json.cpp (see pkg/types/instantiate.h).
#define QOX_METADATA_DOCUMENTS_RECORDS(X)          \
  X(qox::metadata::V2SubgraphObjectDefinition)     \
  X(qox::metadata::V2SubgraphObject)               \
  X(qox::metadata::KavrelSubgraphObjectDefinition) \
  X(qox::metadata::KavrelSubgraphObject)           \
  X(qox::metadata::V2Subgraph)                     \
  X(qox::metadata::V2Metadata)
QOX_METADATA_DOCUMENTS_RECORDS(QOX_EXTERN_CODEC)
