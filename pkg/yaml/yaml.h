// The program's YAML encoder and decoder for records and values.
//
//   auto text = yaml::Marshal(doc);               // one document, 2-space indent
//   Err err = yaml::Unmarshal(bytes, doc);        // first document; ErrEOF if none
//   auto enc = yaml::NewEncoder(out);             // several documents, "---" between
//   enc.Encode(a); enc.Encode(b); enc.Close();
//   auto dec = yaml::NewDecoder(in);              // one document per Decode call
//   while (!(err = dec.Decode(obj))) {...}        // ErrEOF after the last
//
// Values are records (see pkg/types/record.h), SrcInfo wrappers, the
// free-form types::Value, yaml::Node itself, or anything types::Codec knows.
// Decoding is lenient: undeclared keys are dropped, and every mismatch of a
// document is reported at once as a yaml::TypeError.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "pkg/types/record.h"
#include "pkg/yaml/node.h"

namespace qox::yaml {

class Encoder {
 public:
  explicit Encoder(std::ostream& out, int indent = 2) : out_(&out), indent_(indent) {}
  void SetIndent(int spaces) { indent_ = spaces; }

  // Writes one document.
  template <class T>
  Err Encode(const T& v) {
    if constexpr (std::is_same_v<T, Node>) {
      return Write(v);
    } else {
      auto n = types::WriteYAML(v);
      if (!n) return n.error();
      return Write(*n);
    }
  }
  // Ends the stream and flushes.
  Err Close();

 private:
  Err Write(const Node& n);
  std::ostream* out_;
  int indent_;
  bool first_ = true;
  bool closed_ = false;
};

// An encoder with the program's settings (two-space indent).
inline Encoder NewEncoder(std::ostream& out) { return Encoder(out, 2); }

// The one document of v.
template <class T>
Result<std::string> Marshal(const T& v, int indent = 2) {
  Node n;
  if constexpr (std::is_same_v<T, Node>) {
    n = v;
  } else {
    auto r = types::WriteYAML(v);
    if (!r) return Fail(r.error());
    n = std::move(*r);
  }
  return Emit({n}, {.Indent = indent});
}

// Decodes the first document of data into out (further documents ignored).
template <class T>
Err Unmarshal(std::string_view data, T& out) {
  auto root = ParseDocument(data);
  if (!root) return root.error();
  if constexpr (std::is_same_v<T, Node>) {
    out = std::move(*root);
    return nullptr;
  } else {
    return types::ReadYAML(*root, out);
  }
}

class Decoder {
 public:
  explicit Decoder(std::istream& in) : in_(&in) {}
  // Decodes the next document; ErrEOF when there is none left, or the
  // stream's syntax error once the documents before it are handed out.
  template <class T>
  Err Decode(T& out) {
    const Node* n = nullptr;
    if (Err e = Next(n)) return e;
    if constexpr (std::is_same_v<T, Node>) {
      out = *n;
      return nullptr;
    } else {
      return types::ReadYAML(*n, out);
    }
  }

 private:
  Err Next(const Node*& n);
  std::istream* in_;
  bool read_ = false;
  Stream stream_;
  size_t next_ = 0;
};

inline Decoder NewDecoder(std::istream& in) { return Decoder(in); }

}  // namespace qox::yaml
