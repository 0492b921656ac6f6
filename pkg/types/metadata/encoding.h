// Metadata records: the pieces every record family shares.
//
// Every metadata record is a field table over pkg/types (see record.h): a
// required member is types::SrcInfo<T>, an optional one types::Opt<T>, a list
// types::SrcInfo<types::List<T>> (types::Opt<types::List<T>> when optional), a
// map types::SrcInfo<types::Map<T>>. Reading is lenient: undeclared keys are
// dropped at every depth, YAML mismatches are collected for the document.
//
// Here: the open text types, the empty switch record LeafConfig, the "source"
// value SourceUnion with its record Source, and the JSON union helpers
// UnmarshalUnion / MarshalUnion that SourceUnion is built on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "pkg/errs/errs.h"
#include "pkg/json/json.h"
#include "pkg/types/field.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"
#include "pkg/yaml/node.h"

namespace qox::metadata {

// ---- open text types: any text is read and written back unchanged ----

using MetadataVersion = std::string;                        // "v2"
using V2SubgraphObjectKind = std::string;                   // "AuthConfig", "GraphqlConfig", ...
using V2SubgraphObjectVersion = std::string;                // "v1", "v2"
using KavrelSubgraphObjectKind = std::string;               // "DataConnectorLink"
using KavrelSubgraphObjectVersion = std::string;            // "v1"
using DefinitionPre = std::string;
using OrderByDirection1 = std::string;                      // "Asc", "Desc"
using RelationshipType = std::string;
using GraphQlRootFieldKind = std::string;
using DataConnectorLinkKind = std::string;                  // "DataConnectorLink"
using VersionedSchemaAndCapabilitiesVersion = std::string;  // "v0.1"
using RepresentationType = std::string;
using TypeType = std::string;
using ComparisonOperatorDefinitionType = std::string;
using AuthHookMethod = std::string;
using JWTAlgorithm = std::string;
using JWTTokenLocationType = std::string;
using JWTClaimsFormat = std::string;

// The record with no keys: a switch whose presence is its meaning. Written
// as {} when present; keys found inside it are dropped.
struct LeafConfig {
  static constexpr auto Fields() { return std::tuple<>{}; }
};

// ---- the source of a model or command ----

struct DataConnectorCommand {
  types::Opt<std::string> Function;
  types::Opt<std::string> Procedure;

  static constexpr auto Fields() {
    using R = DataConnectorCommand;
    return std::tuple{
        types::Field{"function", &R::Function},
        types::Field{"procedure", &R::Procedure},
    };
  }
};

struct Source {
  types::SrcInfo<std::string> DataConnectorName;
  types::Opt<std::string> Collection;
  types::Opt<types::Map<std::string>> ArgumentMapping;
  types::Opt<metadata::DataConnectorCommand> DataConnectorCommand;

  static constexpr auto Fields() {
    using R = Source;
    return std::tuple{
        types::Field{"dataConnectorName", &R::DataConnectorName},
        types::Field{"collection", &R::Collection},
        types::Field{"argumentMapping", &R::ArgumentMapping},
        types::Field{"dataConnectorCommand", &R::DataConnectorCommand},
    };
  }
};

// The value of a "source" key: a text (a type name) in some kinds of
// definition, a Source mapping in others. After reading at most one member
// is set; when both are, the text is written.
struct SourceUnion {
  std::optional<metadata::Source> Source;
  std::optional<std::string> String;

  // A scalar must be text; any other node is read as a Source.
  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  // A string or an object; numbers, booleans and arrays are refused.
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  // Error positions inside the record member.
  void Walk(types::Walker& w) const;
  bool operator==(const SourceUnion& o) const;
};

// ---- JSON unions ----

// Stands for a member kind a union does not have.
struct NoTarget {};

// The members of a union being read from JSON: a null pointer means the
// union has no such member. The scalar members are cleared first; the list,
// record, map and enumeration targets are decoded into as they are.
template <class L = NoTarget, class R = NoTarget, class M = NoTarget, class E = NoTarget>
struct UnionTargets {
  std::optional<int64_t>* Integer = nullptr;
  std::optional<double>* Number = nullptr;
  std::optional<bool>* Bool = nullptr;
  std::optional<std::string>* String = nullptr;
  L* List = nullptr;
  R* Record = nullptr;
  M* Map = nullptr;
  E* Enum = nullptr;
  bool NullAllowed = false;
};

// The members of a union being written: a null pointer means not set.
template <class L = NoTarget, class R = NoTarget, class M = NoTarget, class E = NoTarget>
struct UnionValues {
  const int64_t* Integer = nullptr;
  const double* Number = nullptr;
  const bool* Bool = nullptr;
  const std::string* String = nullptr;
  const L* List = nullptr;
  const R* Record = nullptr;
  const M* Map = nullptr;
  const E* Enum = nullptr;
  bool NullAllowed = false;
};

namespace detail {
// The union messages (each the whole error text).
Err UnionError(std::string_view kind);  // "Union does not contain <kind>"
Err UnionMustNotBeNull();
}  // namespace detail

// Reads a JSON value into whichever member takes its kind. Returns whether
// the record target was filled.
template <class L, class R, class M, class E>
Result<bool> UnmarshalUnion(const json::Dom& d, const UnionTargets<L, R, M, E>& t, types::JSONReader& r) {
  if (t.Integer) t.Integer->reset();
  if (t.Number) t.Number->reset();
  if (t.Bool) t.Bool->reset();
  if (t.String) t.String->reset();
  auto decodeInto = [&](auto* target) -> Err {
    if constexpr (std::is_same_v<std::remove_pointer_t<decltype(target)>, NoTarget>) return nullptr;
    else return types::ReadJSONValue(d, *target, r);
  };
  constexpr bool hasList = !std::is_same_v<L, NoTarget>, hasRecord = !std::is_same_v<R, NoTarget>,
                 hasMap = !std::is_same_v<M, NoTarget>, hasEnum = !std::is_same_v<E, NoTarget>;
  switch (d.type()) {
    case json::Dom::value_t::null:
      if (t.NullAllowed) return false;
      return Fail(detail::UnionError("null"));
    case json::Dom::value_t::number_integer:
    case json::Dom::value_t::number_unsigned:
    case json::Dom::value_t::number_float:
      // An integer member takes what reads as a 64-bit integer; a number
      // member takes the rest (fractions, integers beyond 64 bits).
      if (t.Integer && d.is_number_integer() && !(d.is_number_unsigned() && d.get<uint64_t>() > INT64_MAX)) {
        *t.Integer = d.get<int64_t>();
        return false;
      }
      if (t.Number) {
        *t.Number = d.get<double>();
        return false;
      }
      return Fail(detail::UnionError("number"));
    case json::Dom::value_t::boolean:
      if (!t.Bool) return Fail(detail::UnionError("bool"));
      *t.Bool = d.get<bool>();
      return false;
    case json::Dom::value_t::string:
      if (hasEnum && t.Enum) {
        if (Err e = decodeInto(t.Enum)) return Fail(e);
        return false;
      }
      if (!t.String) return Fail(detail::UnionError("string"));
      *t.String = d.get<std::string>();
      return false;
    case json::Dom::value_t::object:
      if (hasRecord && t.Record) {
        if (Err e = decodeInto(t.Record)) return Fail(e);
        return true;
      }
      if (hasMap && t.Map) {
        if (Err e = decodeInto(t.Map)) return Fail(e);
        return false;
      }
      return Fail(detail::UnionError("object"));
    case json::Dom::value_t::array:
      if (hasList && t.List) {
        if (Err e = decodeInto(t.List)) return Fail(e);
        return false;
      }
      return Fail(detail::UnionError("array"));
    default: return Fail(NewError("Cannot unmarshal union"));
  }
}

// Writes the first member that is set, in the order integer, number, bool,
// text, list, record, map, enumeration; none gives null when allowed.
template <class L, class R, class M, class E>
Err MarshalUnion(const UnionValues<L, R, M, E>& v, json::Dom& out) {
  if (v.Integer) return out = *v.Integer, nullptr;
  if (v.Number) return types::WriteJSONValue(*v.Number, out);
  if (v.Bool) return out = *v.Bool, nullptr;
  if (v.String) return out = *v.String, nullptr;
  if constexpr (!std::is_same_v<L, NoTarget>)
    if (v.List) return types::WriteJSONValue(*v.List, out);
  if constexpr (!std::is_same_v<R, NoTarget>)
    if (v.Record) return types::WriteJSONValue(*v.Record, out);
  if constexpr (!std::is_same_v<M, NoTarget>)
    if (v.Map) return types::WriteJSONValue(*v.Map, out);
  if constexpr (!std::is_same_v<E, NoTarget>)
    if (v.Enum) return types::WriteJSONValue(*v.Enum, out);
  if (v.NullAllowed) return out = nullptr, nullptr;
  return detail::UnionMustNotBeNull();
}

}  // namespace qox::metadata

// The codecs of these records are compiled once, in encoding.cpp (see
// pkg/types/instantiate.h).
#define QOX_METADATA_ENCODING_RECORDS(X) \
  X(qox::metadata::LeafConfig)           \
  X(qox::metadata::DataConnectorCommand) \
  X(qox::metadata::Source)               \
  X(qox::metadata::SourceUnion)
QOX_METADATA_ENCODING_RECORDS(QOX_EXTERN_CODEC)
