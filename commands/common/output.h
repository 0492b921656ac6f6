// Printing a command's result record: JSON with a two-blank indent, or YAML
// with the given indent (a wider one also pads the items of lists), each
// followed by a line end; and the table of a list. Include from .cpp files
// only (it brings in the record codecs).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/error/error.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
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

// The table of a list command's result: the warning of a format other than
// table first; then none logged at info level when the list is empty
// (nothing drawn), else table() drawing the rows on run's output.
inline void PrintListTable(const RunParts& run, bool empty, const std::string& none,
                           const std::function<void()>& table) {
  if (run.OutFormat.AnyCase() != output::Kind::Table) {
    run.Logger->Warn().Msg("Invalid output format, defaulting to table");
  }
  if (empty) {
    run.Logger->Info().Msg(none);
    return;
  }
  table();
  run.Out->flush();
}

// A list command's result: the rows as JSON or YAML (a failure under run's
// op), else PrintListTable.
template <class T>
Err PrintList(const RunParts& run, const std::vector<T>& rows, const std::string& none,
              const std::function<void()>& table) {
  const output::Kind format = run.OutFormat.AnyCase();
  if (format != output::Kind::Json && format != output::Kind::Yaml) {
    PrintListTable(run, rows.empty(), none, table);
    return {};
  }
  if (Err e = PrintRecord(*run.Out, rows, format == output::Kind::Json)) return interror::E(run.Op, e);
  run.Out->flush();
  return {};
}

}  // namespace qox::commands
