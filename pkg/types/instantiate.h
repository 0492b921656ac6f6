// Codecs compiled once. The generic entry points of record.h are templates
// that every file using a record would otherwise instantiate again for the
// record and everything it holds; a large document costs a minute and
// gigabytes of compiler memory each time. A record's header declares its
// entry points extern (QOX_EXTERN_CODEC, field.h), and one implementation
// file instantiates them:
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
// as before: a missing line costs time, never correctness. This holds in
// the release build as in the test build (see field.h).
#pragma once

#include "pkg/types/field.h"
#include "pkg/types/record.h"

// The entry points of T are compiled here (in the one implementation file).
#define QOX_INSTANTIATE_CODEC(T)        \
  QOX_TYPES_YAML_CODEC_INSTANCES(, T) \
  QOX_TYPES_JSON_CODEC_INSTANCES(, T)
// The same in two files, for large record families: YAML, equality and
// walks in one, JSON in the other.
#define QOX_INSTANTIATE_YAML_CODEC(T) QOX_TYPES_YAML_CODEC_INSTANCES(, T)
#define QOX_INSTANTIATE_JSON_CODEC(T) QOX_TYPES_JSON_CODEC_INSTANCES(, T)
