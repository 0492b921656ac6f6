// JSON and YAML codecs for the value types of control-plane records that
// pkg/types does not know: UUIDs (their 36-character text) and plain lists
// (std::vector), the hooks of the list variable gql::Slice (values.h), and
// those of gql::Maybe (maybe_codec.h). Included by code that reads or
// writes control-plane records, never by headers that only declare them.
#pragma once

#include <optional>
#include <vector>

#include "pkg/gql/maybe_codec.h"
#include "pkg/gql/values.h"
#include "pkg/types/record.h"
#include "pkg/uuid/uuid.h"

namespace qox::types {

// A UUID travels as its text form: read through UUID::Parse, so a malformed id fails the read, and
// written through String.
template <>
struct Codec<uuid::UUID> : TextScalarCodecBase<uuid::UUID, Codec<uuid::UUID>> {
  static constexpr const char* kYAMLTag = "!!str";
  static std::string Name() { return "uuid.UUID"; }
  static Result<uuid::UUID> Parse(std::string_view text) { return uuid::UUID::Parse(text); }
  static std::string Text(const uuid::UUID& v) { return v.String(); }
};

template <class T>
struct Codec<std::vector<T>> {
  // For example, a list of UUIDs is named "[]uuid.UUID" in mismatch messages.
  static std::string Name() { return "[]" + Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, std::vector<T>& out, YAMLReader& r) {
    if (n.Kind != yaml::NodeKind::Sequence) return r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into " + Name());
    // Elements are read into a fresh vector that replaces out after the loop. Null items stay
    // default-constructed. Once the reader is stopped, the remaining items are left default too.
    std::vector<T> fresh(n.Content.size());
    for (size_t i = 0; i < n.Content.size() && !r.Stopped(); ++i) {
      if (!n.Content[i].IsNull()) ReadYAMLValue(n.Content[i], fresh[i], r);
    }
    out = std::move(fresh);
  }
  static Err WriteYAML(const std::vector<T>& v, yaml::Node& out) {
    out = yaml::Node::Sequence();
    for (const auto& e : v) {
      yaml::Node item;
      if (Err err = WriteYAMLValue(e, item)) return err;
      out.Content.push_back(std::move(item));
    }
    return nullptr;
  }
  static Err ReadJSON(const json::Dom& d, std::vector<T>& out, JSONReader& r) {
    if (!d.is_array()) return r.TypeMismatch(d, Name());
    // On an element error this returns before out is assigned, so out keeps its earlier contents.
    std::vector<T> fresh(d.size());
    for (size_t i = 0; i < d.size(); ++i) {
      // The index is pushed as a path step so that an element's error can name its place, and it
      // is popped before any return.
      r.path.push_back(std::to_string(i));
      Err e = ReadJSONValue(d[i], fresh[i], r);
      r.path.pop_back();
      if (e) return e;
    }
    out = std::move(fresh);
    return nullptr;
  }
  static Err WriteJSON(const std::vector<T>& v, json::Dom& out) {
    out = json::Dom::array();
    for (const auto& e : v) {
      json::Dom item;
      if (Err err = WriteJSONValue(e, item)) return err;
      out.push_back(std::move(item));
    }
    return nullptr;
  }
  // Lists of different lengths differ. Otherwise elements are compared pairwise with types::Equal.
  static bool Equal(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!types::Equal(a[i], b[i])) return false;
    return true;
  }
};

}  // namespace qox::types

namespace qox::gql {

template <class T>
void Slice<T>::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  // A YAML null leaves the list unset, which is distinct from a set empty list.
  if (n.IsNull()) return Items.reset();
  std::vector<T> fresh;
  types::ReadYAMLValue(n, fresh, r);
  Items = std::move(fresh);
}

template <class T>
Err Slice<T>::WriteYAML(yaml::Node& out) const {
  // An unset list is written as null. A set but empty one is written as an empty sequence.
  if (!Items) return out = yaml::Node::Null(), nullptr;
  return types::WriteYAMLValue(*Items, out);
}

template <class T>
Err Slice<T>::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  // A JSON null unsets Items. On a failed read Items keeps its previous value.
  if (d.is_null()) return Items.reset(), nullptr;
  std::vector<T> fresh;
  if (Err e = types::ReadJSONValue(d, fresh, r)) return e;
  Items = std::move(fresh);
  return nullptr;
}

template <class T>
Err Slice<T>::WriteJSON(json::Dom& out) const {
  // Unset gives null, while a set empty list gives [], as the client tests expect.
  if (!Items) return out = nullptr, nullptr;
  return types::WriteJSONValue(*Items, out);
}

template <class T>
bool Slice<T>::operator==(const Slice& o) const {
  // An unset list and an empty list are unequal. Two unset lists are equal.
  if (Items.has_value() != o.Items.has_value()) return false;
  return !Items || types::Equal(*Items, *o.Items);
}

}  // namespace qox::gql
