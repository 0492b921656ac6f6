// Relationship targets and mappings, the request configuration of a
// lifecycle plugin hook, and orderable fields: the records of the definition
// keys "target", "mapping", "config" and "orderableFields".
//
// The alternatives of RelationshipTarget, RelationshipMappingSource,
// RelationshipMappingTarget and EnableAllOrSpecific1 are not enforced: a
// record with none of them, or several, is read and written as it stands.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/metadata/data_connector_link.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/metadata/permissions.h"
#include "pkg/types/record.h"

namespace qox::metadata {

// ---- relationship targets ("target") ----

struct ModelRelationshipTargetAggregate {
  // SrcInfo members are written even when missing, a string as the empty text
  // (aggregateExpression: "" in the tests); Opt members are written only when set.
  types::SrcInfo<std::string> AggregateExpression;
  types::Opt<std::string> Description;

  // The tuple order is the order in which keys are written, whatever order the input used.
  template <class R = ModelRelationshipTargetAggregate>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"aggregateExpression", &R::AggregateExpression},
        types::Field{"description", &R::Description},
    };
  }
};

struct ModelRelationshipTarget {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Subgraph;
  // Required, so a target without it is written with relationshipType: "".
  types::SrcInfo<metadata::RelationshipType> RelationshipType;
  types::Opt<ModelRelationshipTargetAggregate> Aggregate;

  template <class R = ModelRelationshipTarget>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"subgraph", &R::Subgraph},
        types::Field{"relationshipType", &R::RelationshipType},
        types::Field{"aggregate", &R::Aggregate},
    };
  }
};

struct CommandRelationshipTarget {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Subgraph;

  template <class R = CommandRelationshipTarget>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"subgraph", &R::Subgraph},
    };
  }
};

struct RelationshipTarget {
  // Written model first and command second, because of the tuple order below, even when the input
  // had command first.
  types::Opt<ModelRelationshipTarget> Model;
  types::Opt<CommandRelationshipTarget> Command;

  template <class R = RelationshipTarget>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"model", &R::Model},
        types::Field{"command", &R::Command},
    };
  }
};

// ---- relationship mappings ("mapping") ----

// One step of a field path ("fieldPath" of a source, "modelField" of a target).
struct RelationshipSourceFieldAccess {
  // Keeps its own source line, as does each list element that holds it.
  types::SrcInfo<std::string> FieldName;

  template <class R = RelationshipSourceFieldAccess>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"fieldName", &R::FieldName}};
  }
};

struct ArgumentMappingTarget {
  types::SrcInfo<std::string> ArgumentName;

  template <class R = ArgumentMappingTarget>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"argumentName", &R::ArgumentName}};
  }
};

struct RelationshipMappingSource {
  // Reuses the ValueExpression record of permissions.h, so literals and session variables read and
  // write as they do in permissions.
  types::Opt<ValueExpression> Value;
  types::Opt<types::List<RelationshipSourceFieldAccess>> FieldPath;

  template <class R = RelationshipMappingSource>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"value", &R::Value},
        types::Field{"fieldPath", &R::FieldPath},
    };
  }
};

struct RelationshipMappingTarget {
  types::Opt<ArgumentMappingTarget> Argument;
  types::Opt<types::List<RelationshipSourceFieldAccess>> ModelField;

  template <class R = RelationshipMappingTarget>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"argument", &R::Argument},
        types::Field{"modelField", &R::ModelField},
    };
  }
};

struct RelationshipMapping {
  // Both are required records: a missing target is written as target: {}, and an empty one is kept
  // rather than dropped.
  types::SrcInfo<RelationshipMappingSource> Source;
  types::SrcInfo<RelationshipMappingTarget> Target;

  template <class R = RelationshipMapping>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"source", &R::Source},
        types::Field{"target", &R::Target},
    };
  }
};

// ---- lifecycle plugin hook configuration ("config") ----

struct LifecyclePluginHookHeadersConfig {
  // Written with the header names sorted, X-Alpha before X-Zeta, whatever the input order, while
  // Forward keeps its order.
  types::Opt<types::Map<EnvironmentValue>> Additional;  // by header name
  types::Opt<types::List<std::string>> Forward;         // header names

  template <class R = LifecyclePluginHookHeadersConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"additional", &R::Additional},
        types::Field{"forward", &R::Forward},
    };
  }
};

struct RawRequestConfig {
  // LeafConfig works as a switch: keys inside are dropped, and no value or null leaves it unset,
  // so it is written as {} or not at all.
  types::Opt<LeafConfig> Query;
  types::Opt<LeafConfig> Variables;

  template <class R = RawRequestConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"query", &R::Query},
        types::Field{"variables", &R::Variables},
    };
  }
};

struct LifecyclePreSEPluginHookConfigRequest {
  types::Opt<LifecyclePluginHookHeadersConfig> Headers;
  types::Opt<LeafConfig> Session;
  // Required, so a request without rawRequest is written with rawRequest: {}.
  types::SrcInfo<RawRequestConfig> RawRequest;
  types::Opt<LeafConfig> RawResponse;

  template <class R = LifecyclePreSEPluginHookConfigRequest>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"headers", &R::Headers},
        types::Field{"session", &R::Session},
        types::Field{"rawRequest", &R::RawRequest},
        types::Field{"rawResponse", &R::RawResponse},
    };
  }
};

struct LifecyclePreSEPluginHookConfig {
  types::SrcInfo<LifecyclePreSEPluginHookConfigRequest> Request;

  template <class R = LifecyclePreSEPluginHookConfig>
  static constexpr auto Fields() {
    return std::tuple{types::Field{"request", &R::Request}};
  }
};

// ---- orderable fields ("orderableFields") ----

// Same keys as EnableAllOrSpecific, with order-by directions as elements.
struct EnableAllOrSpecific1 {
  // False is kept and written, distinct from unset.
  types::Opt<bool> EnableAll;
  // Any text is accepted as an element (sideways round-trips), and the order is kept.
  types::Opt<types::List<OrderByDirection1>> EnableSpecific;

  template <class R = EnableAllOrSpecific1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"enableAll", &R::EnableAll},
        types::Field{"enableSpecific", &R::EnableSpecific},
    };
  }
};

struct OrderableField {
  types::SrcInfo<std::string> FieldName;
  // Required, so a field without it is written with orderByDirections: {}.
  types::SrcInfo<EnableAllOrSpecific1> OrderByDirections;

  template <class R = OrderableField>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldName", &R::FieldName},
        types::Field{"orderByDirections", &R::OrderByDirections},
    };
  }
};

}  // namespace qox::metadata

// The codecs of these records are compiled once, in relationships.cpp (see
// pkg/types/instantiate.h).
#define QOX_METADATA_RELATIONSHIPS_RECORDS(X)             \
  X(qox::metadata::ModelRelationshipTargetAggregate)      \
  X(qox::metadata::ModelRelationshipTarget)               \
  X(qox::metadata::CommandRelationshipTarget)             \
  X(qox::metadata::RelationshipTarget)                    \
  X(qox::metadata::RelationshipSourceFieldAccess)         \
  X(qox::metadata::ArgumentMappingTarget)                 \
  X(qox::metadata::RelationshipMappingSource)             \
  X(qox::metadata::RelationshipMappingTarget)             \
  X(qox::metadata::RelationshipMapping)                   \
  X(qox::metadata::LifecyclePluginHookHeadersConfig)      \
  X(qox::metadata::RawRequestConfig)                      \
  X(qox::metadata::LifecyclePreSEPluginHookConfigRequest) \
  X(qox::metadata::LifecyclePreSEPluginHookConfig)        \
  X(qox::metadata::EnableAllOrSpecific1)                  \
  X(qox::metadata::OrderableField)
// Expands each listed record with QOX_EXTERN_CODEC, so a record added to the list gets both this
// and the instantiation in relationships.cpp.
QOX_METADATA_RELATIONSHIPS_RECORDS(QOX_EXTERN_CODEC)
