// Printing a command's result record: JSON with a two-blank indent, or YAML
// with the given indent, each followed by a line end. Include from .cpp files
// only (it brings in the record codecs).
#pragma once

#include <ostream>

#include "pkg/errs/errs.h"
#include "pkg/gql/codec.h"
#include "pkg/yaml/yaml.h"

namespace qox::commands::supergraph::build {

template <class T>
Err PrintRecord(std::ostream& out, const T& v, bool asJSON, int yamlIndent = 2) {
  auto text = asJSON ? types::WriteJSON(v, {.Indent = "  "}) : yaml::Marshal(v, yamlIndent);
  if (!text) return text.error();
  out << *text << "\n";
  out.flush();
  return {};
}

}  // namespace qox::commands::supergraph::build
