// What a record's header needs to declare the record: the field-table row,
// the names its own codec members take, and the codec entry points compiled
// once for it (see record.h for the codecs and how a record is declared;
// instantiate.h for compiling them once). Files that read, write, compare or
// walk records include record.h.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "pkg/errs/errs.h"
#include "pkg/json/dom.h"

namespace qox::yaml {
struct Node;
}  // namespace qox::yaml

namespace qox::types {

// One row of a record's field table.
template <class R, class M>
struct Field {
  std::string_view Key;
  M R::*Member;
};

template <class T>
concept IsRecord = requires { T::Fields(); };

class YAMLReader;
class JSONReader;
class Walker;

// The generic entry points (defined in record.h).
template <class T>
void ReadYAMLValue(const yaml::Node& n, T& out, YAMLReader& r);
template <class T>
Err WriteYAMLValue(const T& v, yaml::Node& out);
template <class T>
Err ReadJSONValue(const json::Dom& d, T& out, JSONReader& r);
template <class T>
Err WriteJSONValue(const T& v, json::Dom& out);
template <class T>
Err AppendJSONValue(const T& v, std::string& out);
template <class T>
bool Equal(const T& a, const T& b);
namespace detail {
template <class T>
void WalkRecord(const T& v, Walker& w);
}  // namespace detail

}  // namespace qox::types

// The entry points of a record, compiled once (see instantiate.h). In a
// record's header, at file scope, for each record R:
//   QOX_EXTERN_CODEC(qox::example::R)
// This holds in optimized builds too: g++ instantiates an extern template
// where it is used only when the template is declared inline (to inline
// it), so the entry points above are plain function templates, never inline
// or constexpr. An inline one would make every optimized file that uses a
// record compile the record's whole codec again (a minute and gigabytes for
// a metadata document).
#define QOX_TYPES_YAML_CODEC_INSTANCES(PREFIX, T)                                                                   \
  PREFIX template void qox::types::ReadYAMLValue<T>(const ::qox::yaml::Node&, T&, ::qox::types::YAMLReader&);       \
  PREFIX template ::qox::Err qox::types::WriteYAMLValue<T>(const T&, ::qox::yaml::Node&);                           \
  PREFIX template bool qox::types::Equal<T>(const T&, const T&);                                                    \
  PREFIX template void qox::types::detail::WalkRecord<T>(const T&, ::qox::types::Walker&);
#define QOX_TYPES_JSON_CODEC_INSTANCES(PREFIX, T)                                                                   \
  PREFIX template ::qox::Err qox::types::ReadJSONValue<T>(const ::qox::json::Dom&, T&, ::qox::types::JSONReader&);  \
  PREFIX template ::qox::Err qox::types::WriteJSONValue<T>(const T&, ::qox::json::Dom&);                            \
  PREFIX template ::qox::Err qox::types::AppendJSONValue<T>(const T&, std::string&);
#define QOX_EXTERN_CODEC(T)                   \
  QOX_TYPES_YAML_CODEC_INSTANCES(extern, T) \
  QOX_TYPES_JSON_CODEC_INSTANCES(extern, T)
