// Codecs compiled once. The generic entry points of record.h are templates
// that every file using a record would otherwise instantiate again for the
// record and everything it holds; a large document costs a minute and
// gigabytes of compiler memory each time. A record's header declares its
// entry points extern, and one implementation file instantiates them:
//
//   // example.h, after the namespace, at file scope:
//   #define QOX_EXAMPLE_RECORDS(X) X(qox::example::Example) X(qox::example::Nested)
//   QOX_EXAMPLE_RECORDS(QOX_EXTERN_CODEC)
//
//   // example.cpp, at file scope:
//   QOX_EXAMPLE_RECORDS(QOX_INSTANTIATE_CODEC)
//
// A file that reads or writes an Example then calls the compiled entry
// points and instantiates only its own wrappers around them (lists,
// optional members). A record left out is instantiated where it is used,
// as before: a missing line costs time, never correctness. This holds for
// unoptimized builds (the tests' build); see the end of this file.
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/types/record.h"

#ifndef __OPTIMIZE__
#define QOX_TYPES_YAML_CODEC_INSTANCES(PREFIX, T)                                                                   \
  PREFIX template void qox::types::ReadYAMLValue<T>(const ::qox::yaml::Node&, T&, ::qox::types::YAMLReader&);       \
  PREFIX template ::qox::Err qox::types::WriteYAMLValue<T>(const T&, ::qox::yaml::Node&);                           \
  PREFIX template bool qox::types::Equal<T>(const T&, const T&);                                                    \
  PREFIX template void qox::types::detail::WalkRecord<T>(const T&, ::qox::types::Walker&);
#define QOX_TYPES_JSON_CODEC_INSTANCES(PREFIX, T)                                                                   \
  PREFIX template ::qox::Err qox::types::ReadJSONValue<T>(const ::qox::json::Dom&, T&, ::qox::types::JSONReader&);  \
  PREFIX template ::qox::Err qox::types::WriteJSONValue<T>(const T&, ::qox::json::Dom&);                            \
  PREFIX template ::qox::Err qox::types::AppendJSONValue<T>(const T&, std::string&);

// The entry points of T are compiled elsewhere (in a header).
#define QOX_EXTERN_CODEC(T)                   \
  QOX_TYPES_YAML_CODEC_INSTANCES(extern, T) \
  QOX_TYPES_JSON_CODEC_INSTANCES(extern, T)
// The entry points of T are compiled here (in the one implementation file).
#define QOX_INSTANTIATE_CODEC(T)        \
  QOX_TYPES_YAML_CODEC_INSTANCES(, T) \
  QOX_TYPES_JSON_CODEC_INSTANCES(, T)
// The same in two files, for large record families: YAML, equality and
// walks in one, JSON in the other.
#define QOX_INSTANTIATE_YAML_CODEC(T) QOX_TYPES_YAML_CODEC_INSTANCES(, T)
#define QOX_INSTANTIATE_JSON_CODEC(T) QOX_TYPES_JSON_CODEC_INSTANCES(, T)
#else
// An optimizing compiler instantiates extern templates all the same (to
// inline them): there compiling them once saves little, and the entry points
// no caller uses would only grow the binary. Optimized builds instantiate
// where used.
#define QOX_EXTERN_CODEC(T)
#define QOX_INSTANTIATE_CODEC(T)
#define QOX_INSTANTIATE_YAML_CODEC(T)
#define QOX_INSTANTIATE_JSON_CODEC(T)
#endif
