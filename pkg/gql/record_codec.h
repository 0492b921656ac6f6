// The codec hooks of generated records (QOX_GQL_RECORD_HOOKS in values.h),
// driven by one field table per record. Only the generated .cpp files
// include this, so the record codecs are compiled there and nowhere else.
//
//   template <>
//   struct detail::Table<GetUserUsers> {
//     static constexpr auto Fields() {
//       using R = GetUserUsers;
//       return std::tuple{types::Field{"id", &R::Id}, types::Field{"email", &R::Email}};
//     }
//   };
//   QOX_GQL_DEFINE_RECORD_HOOKS(GetUserUsers)
//
// The rules are those of pkg/types' records: JSON keys match exactly, else
// without case, and keys the record lacks are ignored; members are written
// in table order, every one of them; YAML is read leniently.
//
// Each field gets five small functions (read and write JSON and YAML,
// compare) over its member; the loops over a record's fields are plain
// functions in record_codec.cpp, shared by every record. This keeps the
// generated code small to compile.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "pkg/gql/codec.h"
#include "pkg/json/json.h"
#include "pkg/types/record.h"
#include "pkg/utils/maybe_codec.h"
#include "pkg/yaml/node.h"

namespace qox::gql::detail {

// Specialised for each record: static constexpr auto Fields().
template <class R>
struct Table;

// What the loops need of one field; the record is passed untyped.
struct FieldOps {
  std::string_view key;
  Err (*readJSON)(void* rec, const json::Dom& d, types::JSONReader& r);
  Err (*writeJSON)(const void* rec, json::Dom& out);
  void (*readYAML)(void* rec, const yaml::Node& n, types::YAMLReader& r);
  Err (*writeYAML)(const void* rec, yaml::Node& out);
  bool (*equal)(const void* a, const void* b);
};

Err ReadRecordJSON(std::span<const FieldOps> fields, std::string_view type, void* rec, const json::Dom& d,
                   types::JSONReader& r);
Err WriteRecordJSON(std::span<const FieldOps> fields, const void* rec, json::Dom& out);
void ReadRecordYAML(std::span<const FieldOps> fields, std::string_view type, void* rec, const yaml::Node& n,
                    types::YAMLReader& r);
Err WriteRecordYAML(std::span<const FieldOps> fields, const void* rec, yaml::Node& out);
bool EqualRecords(std::span<const FieldOps> fields, const void* a, const void* b);

// The I-th field of R's table.
template <class R, size_t I>
struct FieldAt {
  static constexpr auto member = std::get<I>(Table<R>::Fields()).Member;
  static auto& Of(void* rec) { return static_cast<R*>(rec)->*member; }
  static const auto& Of(const void* rec) { return static_cast<const R*>(rec)->*member; }

  static Err ReadJSON(void* rec, const json::Dom& d, types::JSONReader& r) { return types::ReadJSONValue(d, Of(rec), r); }
  static Err WriteJSON(const void* rec, json::Dom& out) { return types::WriteJSONValue(Of(rec), out); }
  static void ReadYAML(void* rec, const yaml::Node& n, types::YAMLReader& r) { types::ReadYAMLValue(n, Of(rec), r); }
  static Err WriteYAML(const void* rec, yaml::Node& out) { return types::WriteYAMLValue(Of(rec), out); }
  static bool Equal(const void* a, const void* b) { return types::Equal(Of(a), Of(b)); }
};

template <class R, size_t... I>
constexpr auto MakeOps(std::index_sequence<I...>) {
  return std::array<FieldOps, sizeof...(I)>{FieldOps{
      std::get<I>(Table<R>::Fields()).Key,
      &FieldAt<R, I>::ReadJSON,
      &FieldAt<R, I>::WriteJSON,
      &FieldAt<R, I>::ReadYAML,
      &FieldAt<R, I>::WriteYAML,
      &FieldAt<R, I>::Equal,
  }...};
}

template <class R>
inline constexpr auto kOps = MakeOps<R>(std::make_index_sequence<std::tuple_size_v<decltype(Table<R>::Fields())>>());

}  // namespace qox::gql::detail

// Defines the hooks that QOX_GQL_RECORD_HOOKS declared, over Table<R>.
#define QOX_GQL_DEFINE_RECORD_HOOKS(R)                                                           \
  ::qox::Err R::ReadJSON(const ::qox::json::Dom& d, ::qox::types::JSONReader& r) {              \
    return ::qox::gql::detail::ReadRecordJSON(::qox::gql::detail::kOps<R>, #R, this, d, r);      \
  }                                                                                              \
  ::qox::Err R::WriteJSON(::qox::json::Dom& out) const {                                         \
    return ::qox::gql::detail::WriteRecordJSON(::qox::gql::detail::kOps<R>, this, out);          \
  }                                                                                              \
  void R::ReadYAML(const ::qox::yaml::Node& n, ::qox::types::YAMLReader& r) {                   \
    ::qox::gql::detail::ReadRecordYAML(::qox::gql::detail::kOps<R>, #R, this, n, r);             \
  }                                                                                              \
  ::qox::Err R::WriteYAML(::qox::yaml::Node& out) const {                                        \
    return ::qox::gql::detail::WriteRecordYAML(::qox::gql::detail::kOps<R>, this, out);          \
  }                                                                                              \
  bool R::operator==(const R& o) const { return ::qox::gql::detail::EqualRecords(::qox::gql::detail::kOps<R>, this, &o); }
