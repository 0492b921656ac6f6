// Permission records: the "permissions" list of a definition, one entry per
// role, with the value expressions and the recursive predicates inside them.
//
// Predicates nest without a bound of their own: the YAML and JSON readers'
// depth limits stop a document nested too deeply with an error.
#pragma once

#include <string>
#include <tuple>

#include "pkg/types/field.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/value.h"

namespace qox::metadata {

// ---- value expressions ----

// A literal or the name of a session variable (alternatives, not enforced).
struct ValueExpression {
  types::Opt<types::Value> Literal;
  types::Opt<std::string> SessionVariable;

  template <class R = ValueExpression>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"literal", &R::Literal},
        types::Field{"sessionVariable", &R::SessionVariable},
    };
  }
};

struct ModelPredicate;
struct PredicateRelationshipRelationshipPredicate;

struct ValueExpressionOrPredicate {
  types::Opt<types::Value> Literal;
  types::Opt<std::string> SessionVariable;
  types::Opt<ModelPredicate> BooleanExpression;

  template <class R = ValueExpressionOrPredicate>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"literal", &R::Literal},
        types::Field{"sessionVariable", &R::SessionVariable},
        types::Field{"booleanExpression", &R::BooleanExpression},
    };
  }
};

// ---- predicates ----

struct FieldComparisonPredicate {
  types::SrcInfo<std::string> Field;
  types::SrcInfo<std::string> Operator;
  types::SrcInfo<ValueExpression> Value;

  template <class R = FieldComparisonPredicate>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"field", &R::Field},
        types::Field{"operator", &R::Operator},
        types::Field{"value", &R::Value},
    };
  }
};

struct FieldIsNullPredicate {
  types::SrcInfo<std::string> Field;

  template <class R = FieldIsNullPredicate>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"field", &R::Field},
    };
  }
};

struct RelationshipPredicate {
  types::SrcInfo<std::string> Name;
  types::Opt<PredicateRelationshipRelationshipPredicate> Predicate;

  template <class R = RelationshipPredicate>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"predicate", &R::Predicate},
    };
  }
};

// The six keys of every predicate record (alternatives, not enforced).
struct PredicateKeys {
  types::Opt<FieldComparisonPredicate> FieldComparison;
  types::Opt<FieldIsNullPredicate> FieldIsNull;
  types::Opt<RelationshipPredicate> Relationship;
  types::Opt<types::List<ModelPredicate>> And;
  types::Opt<types::List<ModelPredicate>> Or;
  types::Opt<ModelPredicate> Not;

  template <class R = PredicateKeys>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldComparison", &R::FieldComparison},
        types::Field{"fieldIsNull", &R::FieldIsNull},
        types::Field{"relationship", &R::Relationship},
        types::Field{"and", &R::And},
        types::Field{"or", &R::Or},
        types::Field{"not", &R::Not},
    };
  }
};

// The three predicate records differ only in where they stand: under "and",
// "or", "not" and "booleanExpression"; under "filter"; under "predicate" of
// a relationship predicate.
struct ModelPredicate : PredicateKeys {};
struct NullableModelPredicateRelationshipRelationshipPredicate : PredicateKeys {};
struct PredicateRelationshipRelationshipPredicate : PredicateKeys {};

// ---- permissions ----

struct TypeOutputPermission {
  types::SrcInfo<types::List<std::string>> AllowedFields;

  template <class R = TypeOutputPermission>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"allowedFields", &R::AllowedFields},
    };
  }
};

struct FieldPreset {
  types::SrcInfo<std::string> Field;
  types::SrcInfo<ValueExpression> Value;

  template <class R = FieldPreset>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"field", &R::Field},
        types::Field{"value", &R::Value},
    };
  }
};

struct TypeInputPermission {
  types::Opt<types::List<FieldPreset>> FieldPresets;

  template <class R = TypeInputPermission>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fieldPresets", &R::FieldPresets},
    };
  }
};

struct ArgumentPreset {
  types::SrcInfo<std::string> Argument;
  types::SrcInfo<ValueExpressionOrPredicate> Value;

  template <class R = ArgumentPreset>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"argument", &R::Argument},
        types::Field{"value", &R::Value},
    };
  }
};

struct SelectPermission {
  // Always written; null, empty or missing all hold no predicate ("filter: null").
  types::SrcInfo<types::Box<NullableModelPredicateRelationshipRelationshipPredicate>> Filter;
  types::Opt<types::List<ArgumentPreset>> ArgumentPresets;
  types::Opt<bool> AllowSubscriptions;

  template <class R = SelectPermission>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"filter", &R::Filter},
        types::Field{"argumentPresets", &R::ArgumentPresets},
        types::Field{"allowSubscriptions", &R::AllowSubscriptions},
    };
  }
};

// One entry of "permissions": an entry carries whichever keys after "role"
// its kind of object uses.
struct Permission {
  types::SrcInfo<std::string> Role;
  types::Opt<TypeOutputPermission> Output;
  types::Opt<TypeInputPermission> Input;
  types::Opt<SelectPermission> Select;
  types::Opt<bool> AllowExecution;
  types::Opt<types::List<ArgumentPreset>> ArgumentPresets;

  template <class R = Permission>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"role", &R::Role},
        types::Field{"output", &R::Output},
        types::Field{"input", &R::Input},
        types::Field{"select", &R::Select},
        types::Field{"allowExecution", &R::AllowExecution},
        types::Field{"argumentPresets", &R::ArgumentPresets},
    };
  }
};

}  // namespace qox::metadata

// The codecs of these records are compiled once: YAML, equality and walks in
// permissions.cpp, JSON in permissions_json.cpp (see pkg/types/instantiate.h).
#define QOX_METADATA_PERMISSIONS_RECORDS(X)                                 \
  X(qox::metadata::ValueExpression)                                         \
  X(qox::metadata::ValueExpressionOrPredicate)                              \
  X(qox::metadata::FieldComparisonPredicate)                                \
  X(qox::metadata::FieldIsNullPredicate)                                    \
  X(qox::metadata::RelationshipPredicate)                                   \
  X(qox::metadata::PredicateKeys)                                           \
  X(qox::metadata::ModelPredicate)                                          \
  X(qox::metadata::NullableModelPredicateRelationshipRelationshipPredicate) \
  X(qox::metadata::PredicateRelationshipRelationshipPredicate)              \
  X(qox::metadata::TypeOutputPermission)                                    \
  X(qox::metadata::FieldPreset)                                             \
  X(qox::metadata::TypeInputPermission)                                     \
  X(qox::metadata::ArgumentPreset)                                          \
  X(qox::metadata::SelectPermission)                                        \
  X(qox::metadata::Permission)
QOX_METADATA_PERMISSIONS_RECORDS(QOX_EXTERN_CODEC)
