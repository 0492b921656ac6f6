// The JSON union helpers UnmarshalUnion / MarshalUnion: a union's JSON
// value read into, or written from, whichever member takes its kind. Included
// by the files that implement a union's JSON codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/errs/errs.h"
#include "pkg/json/json.h"
#include "pkg/types/record.h"

namespace qox::metadata {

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
