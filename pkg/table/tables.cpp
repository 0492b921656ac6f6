/*
 * Applies the program's table style and output formats. NewTableWriter configures a Writer, and
 * RenderColoredTable fills it with a header, rows and their colours. SimpleTable prints key/value
 * pairs either as a YAML or JSON mapping or as a two-column table whose keys pass through
 * WordsSplit. SortByPriority orders lists by preferred prefixes.
 */
#include "pkg/table/tables.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "pkg/hints/hints.h"
#include "pkg/json/json.h"
#include "pkg/yaml/node.h"

namespace qox::table {

std::unique_ptr<table::Writer> NewTableWriter(std::ostream& w) {
  auto t = std::make_unique<table::Writer>(w);
  t->SetHeaderAlignment(table::Align::Center);
  t->SetAlignment(table::Align::Left);
  t->SetBorders(true, true, true, true);
  t->SetRowSeparator("-");
  t->SetRowLine(true);
  // ColorsEnabled is read once, when the writer is created.
  t->SetColorsEnabled(hints::ColorsEnabled());
  return t;
}

table::Colors GetHeaderColor() { return {table::Bold}; }
table::Colors GetRowColor() { return {}; }

void RenderColoredTable(std::ostream& w, const Row& header, const std::vector<Row>& rows,
                        ColoredTableOptions opts) {
  auto t = NewTableWriter(w);
  t->SetAutoMergeCells(opts.MergeEqualCells);
  if (!header.empty()) {
    t->SetHeaderColor(std::vector<table::Colors>(header.size(), GetHeaderColor()));
    t->SetHeader(header);
  }
  for (const auto& r : rows) {
    std::vector<table::Colors> colors(r.size(), GetRowColor());
    // Without a header, the first cell of each row is bolded as a label; with a header, all row
    // cells stay plain.
    if (header.empty() && !colors.empty()) colors.front() = GetHeaderColor();
    t->Rich(r, std::move(colors));
  }
  t->Render();
}

// Splits on every underscore and keeps empty pieces, so "a__b" gives "A  B" with two blanks, and a
// leading or trailing "_" gives a blank at that end. Only the first letter of each piece is
// capitalised; the rest is kept as is.
std::string WordsSplit(std::string_view key) {
  std::string out;
  size_t i = 0;
  bool first = true;
  while (i <= key.size()) {
    size_t j = key.find('_', i);
    if (j == std::string_view::npos) j = key.size();
    std::string part(key.substr(i, j - i));
    if (!part.empty() && part[0] >= 'a' && part[0] <= 'z') part[0] = static_cast<char>(part[0] - 'a' + 'A');
    if (!first) out += ' ';
    out += part;
    first = false;
    i = j + 1;
  }
  return out;
}

Err SimpleTable(const std::vector<KeyValue>& rows, std::ostream& w, const output::Format& format) {
  // The map keeps the last value of a repeated key and orders keys bytewise; the table branch
  // ignores the map and uses rows as given, duplicates included.
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : rows) m[k] = v;
  if (format.Exact() == output::Kind::Yaml) {
    std::vector<std::pair<std::string, std::string>> sorted(m.begin(), m.end());
    // For YAML the byte-ordered keys are re-sorted with yaml::NaturalLess; stable_sort keeps byte
    // order among keys it ranks as equal.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return yaml::NaturalLess(a.first, b.first); });
    std::vector<yaml::Node> kv;
    for (const auto& [k, v] : sorted) {
      kv.push_back(yaml::Node::Scalar(k));
      kv.push_back(yaml::Node::Scalar(v));
    }
    auto text = yaml::Emit({yaml::Node::Mapping(std::move(kv))}, {.Indent = 2});
    if (!text) return text.error();
    w << *text;
  } else if (format.Exact() == output::Kind::Json) {
    json::Dom dom = json::Dom::object();
    for (const auto& [k, v] : m) dom[k] = v;  // byte order
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return text.error();
    w << *text << "\n";
  } else {
    std::vector<Row> named;
    for (const auto& [k, v] : rows) named.push_back({WordsSplit(k), v});
    // The table path returns here, so the flush and stream-state check below apply only to YAML
    // and JSON.
    RenderColoredTable(w, {}, named);
    return {};
  }
  w.flush();
  // The failed stream is reset with clear() before the error is returned, so the caller can keep
  // using w.
  if (!w) {
    w.clear();
    return NewError("write error");
  }
  return {};
}

// rank is the index of the first matching prefix in list order, so with prefixes {"a","ab"} the
// text "abc" ranks 0. Texts matching no prefix rank prefixes.size() and sort last, in byte order.
void SortByPriority(std::vector<std::string>& texts, const std::vector<std::string>& prefixes) {
  auto rank = [&](const std::string& s) {
    for (size_t i = 0; i < prefixes.size(); ++i) {
      if (s.starts_with(prefixes[i])) return i;
    }
    return prefixes.size();
  };
  std::stable_sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
    size_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return a < b;
  });
}

}  // namespace qox::table
