// Reading a whole document as the upgrade steps do: the first YAML document
// of a text, an empty text leaving the record as it is.
#pragma once

#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/types/yaml.h"

namespace qox::codemod {

// Decodes the first YAML document of text into out; text without any
// document (an empty file) leaves out as it is.
template <class T>
Err DecodeDocument(std::string_view text, T& out) {
  Err err = types::UnmarshalYAML(text, out);
  if (err && Is(err, yaml::ErrEOF())) return nullptr;
  return err;
}

}  // namespace qox::codemod
