// Command output as tables: the bordered table renderer with the program's
// settings, the key/value printer for table, JSON and YAML output, and the
// ordering of lists by preferred prefixes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/output/format.h"
#include "pkg/table/table.h"

namespace qox::table {

// Centred header, body aligned left, all borders, "-" lines between all
// rows, no wrapping; colours only when ColorsEnabled().
std::unique_ptr<table::Writer> NewTableWriter(std::ostream& w);
// Bold, for header-like cells; no colour, for values.
table::Colors GetHeaderColor();
table::Colors GetRowColor();

using Row = std::vector<std::string>;
struct ColoredTableOptions {
  // Equal cells of consecutive rows in a column are shown once.
  bool MergeEqualCells = false;
};
// The tool's coloured table (NewTableWriter): with a header, its cells in the
// header colour over plain rows; without one, each row's first cell (the
// name of what the row shows) in the header colour and the rest plain.
void RenderColoredTable(std::ostream& w, const Row& header, const std::vector<Row>& rows,
                        ColoredTableOptions opts = {});

using KeyValue = std::pair<std::string, std::string>;
// Exactly "yaml" or "json" print the rows as a mapping with sorted keys (a
// later row replaces an earlier one with the same key); anything else (also
// "JSON") prints a two-column table of the rows in order, keys made readable.
Err SimpleTable(const std::vector<KeyValue>& rows, std::ostream& w, const output::Format& format);
// "build_version" -> "Build Version"
std::string WordsSplit(std::string_view key);

// Sorts in place, stably: by the first prefix each text starts with (texts
// with none last), then in byte order.
void SortByPriority(std::vector<std::string>& texts, const std::vector<std::string>& prefixes);

}  // namespace qox::table
