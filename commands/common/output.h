// Printing a command's result record: JSON with a two-blank indent, or YAML
// with the given indent (a wider one also pads the items of lists), each
// followed by a line end. Include from .cpp files only (it brings in the
// record codecs).
#pragma once

#include <ostream>

#include "pkg/errs/errs.h"
#include "pkg/gql/codec.h"
#include "pkg/types/yaml.h"

namespace qox::commands {

template <class T>
Err PrintRecord(std::ostream& out, const T& v, bool asJSON, int yamlIndent = 2) {
  Result<std::string> text;
  if (asJSON) {
    text = types::WriteJSON(v, {.Indent = "  "});
  } else {
    auto node = types::WriteYAML(v);
    if (!node) return node.error();
    text = yaml::Emit({*node}, {.Indent = yamlIndent, .PadSequenceItems = yamlIndent > 2});
  }
  if (!text) return text.error();
  out << *text << "\n";
  out.flush();
  return {};
}

}  // namespace qox::commands
