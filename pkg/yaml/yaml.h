// Streams of YAML documents as node trees.
//
//   auto enc = yaml::NewEncoder(out);             // several documents, "---" between
//   enc.Encode(a); enc.Encode(b); enc.Close();
//   auto dec = yaml::NewDecoder(in);              // one document per Next call
//   const yaml::Node* node;                       // points into the decoder
//   while (!(err = dec.Next(node))) {...}         // ErrEOF after the last
//
// Records and the free-form value go through pkg/types/yaml.h, which builds
// on these.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "pkg/yaml/node.h"

namespace qox::yaml {

class Encoder {
 public:
  explicit Encoder(std::ostream& out, int indent = 2) : out_(&out), indent_(indent) {}

  // Writes one document.
  Err Encode(const Node& n);
  // Ends the stream and flushes.
  Err Close();

 private:
  std::ostream* out_;
  int indent_;
  bool first_ = true;
  bool closed_ = false;
};

// An encoder with the program's settings (two-space indent).
inline Encoder NewEncoder(std::ostream& out) { return Encoder(out, 2); }

class Decoder {
 public:
  explicit Decoder(std::istream& in) : in_(&in) {}
  // The next document, without a copy: n points into the decoder, valid
  // while it lives. ErrEOF when there is none left, or the stream's syntax
  // error once the documents before it are handed out.
  Err Next(const Node*& n);

 private:
  std::istream* in_;
  bool read_ = false;
  Stream stream_;
  size_t next_ = 0;
};

inline Decoder NewDecoder(std::istream& in) { return Decoder(in); }

}  // namespace qox::yaml
