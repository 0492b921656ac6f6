// Records and values as YAML documents, over the node trees of pkg/yaml.
//
//   auto text = types::MarshalYAML(doc);          // one document, 2-space indent
//   Err err = types::UnmarshalYAML(bytes, doc);   // first document; ErrEOF if none
//   types::EncodeYAML(enc, doc);                  // one document on a yaml::Encoder
//   types::DecodeYAML(dec, doc);                  // the next document of a yaml::Decoder
//
// Values are records (see record.h), SrcInfo wrappers, the free-form Value,
// yaml::Node itself, or anything Codec knows. Decoding is lenient:
// undeclared keys are dropped, and every mismatch of a document is reported
// at once as a yaml::TypeError.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/types/record.h"
#include "pkg/yaml/node.h"
#include "pkg/yaml/yaml.h"

namespace qox::types {

// The one document of v.
template <class T>
Result<std::string> MarshalYAML(const T& v, int indent = 2) {
  if constexpr (std::is_same_v<T, yaml::Node>) {
    return yaml::Emit({v}, {.Indent = indent});
  } else {
    auto n = WriteYAML(v);
    if (!n) return Fail(n.error());
    return yaml::Emit({*n}, {.Indent = indent});
  }
}

// Decodes the first document of data into out (further documents ignored).
template <class T>
Err UnmarshalYAML(std::string_view data, T& out) {
  auto root = yaml::ParseDocument(data);
  if (!root) return root.error();
  if constexpr (std::is_same_v<T, yaml::Node>) {
    out = std::move(*root);
    return nullptr;
  } else {
    return ReadYAML(*root, out);
  }
}

// Writes v as the encoder's next document.
template <class T>
Err EncodeYAML(yaml::Encoder& enc, const T& v) {
  if constexpr (std::is_same_v<T, yaml::Node>) {
    return enc.Encode(v);
  } else {
    auto n = WriteYAML(v);
    if (!n) return n.error();
    return enc.Encode(*n);
  }
}

// Decodes the decoder's next document into out (ErrEOF after the last).
template <class T>
Err DecodeYAML(yaml::Decoder& dec, T& out) {
  const yaml::Node* n = nullptr;
  if (Err e = dec.Next(n)) return e;
  if constexpr (std::is_same_v<T, yaml::Node>) {
    out = *n;
    return nullptr;
  } else {
    return ReadYAML(*n, out);
  }
}

}  // namespace qox::types
