/*
 * Renders bordered plain-text tables. Writer collects the header, rows and per-cell styles through
 * its setters and Rich, and Render does all the work in one pass. Render escapes every cell with
 * strutil::Printable and sizes each column by the DisplayWidth of the widest line in it. It then
 * writes the top border, header, rows and bottom border, padding each cell with Pad and wrapping
 * it in Style. Colour codes are added only after Pad has measured and padded the plain text, so
 * they never count toward a column's width.
 */
#include "pkg/table/table.h"

#include <algorithm>
#include <cstdint>

#include "pkg/strutil/strutil.h"

namespace qox::table {

namespace {

// Between the cells of a line, and where a separator line meets one.
constexpr char kColumnSeparator[] = "|";
constexpr char kCorner[] = "+";

// Whether a code point counts as two columns. The ranges are inclusive, and 0x303F is carved out
// of the 0x2E80–0xA4CF span.
bool Wide(uint32_t r) {
  return (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0xA4CF && r != 0x303F) ||
         (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) ||
         (r >= 0xFF00 && r <= 0xFF60) || (r >= 0xFFE0 && r <= 0xFFE6) || (r >= 0x1F300 && r <= 0x1F64F) ||
         (r >= 0x1F900 && r <= 0x1F9FF) || (r >= 0x20000 && r <= 0x3FFFD);
}

// Splits on "\n" only and keeps empty pieces. "" gives one empty line, and "a\n" gives "a" and "",
// making the cell two lines tall; a "\r" stays in the text.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Text already at or over the width is returned unchanged, never truncated. When centring, the odd
// space goes to the right: a 3-column text at width 6 gets 1 space left and 2 right. Default and
// Left both pad on the right.
std::string Pad(const std::string& s, size_t width, Align a) {
  size_t w = DisplayWidth(s);
  if (w >= width) return s;
  size_t gap = width - w;
  switch (a) {
    case Align::Center: {
      size_t left = gap / 2;
      return std::string(left, ' ') + s + std::string(gap - left, ' ');
    }
    case Align::Right:
      return std::string(gap, ' ') + s;
    default:
      return s + std::string(gap, ' ');
  }
}

// Turns underscores into blanks, trims blanks at both ends and upper-cases ASCII letters only;
// "_build_ver_" becomes "BUILD VER". A header made only of blanks or underscores becomes a single
// blank, while an empty header stays empty.
std::string FormatHeader(const std::string& h) {
  std::string s = h;
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  std::string trimmed = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  if (trimmed.empty() && !h.empty()) trimmed = " ";
  for (char& c : trimmed) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return trimmed;
}

}  // namespace

// Decodes UTF-8 from the lead byte alone and does not check continuation bytes. Characters below
// 0x20 and DEL count zero. An ESC "[" sequence is skipped through its final byte in 0x40–0x7E, so
// "\x1b[31m" counts zero.
size_t DisplayWidth(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {  // CSI ... final byte
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      ++i;
      continue;
    }
    uint32_t r = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      r = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      r = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      r = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    if (r < 0x20 || r == 0x7f) continue;
    w += Wide(r) ? 2 : 1;
  }
  return w;
}

void Writer::Rich(std::vector<std::string> row, std::vector<Colors> colors) {
  rows_.push_back(std::move(row));
  rowColors_.push_back(std::move(colors));
}

// With colours off or no codes, the text comes back unchanged. Otherwise the codes are joined with
// ";" into one SGR sequence followed by a reset: {1,31} gives "\x1b[1;31m", the text, then
// "\x1b[0m".
std::string Writer::Style(const std::string& text, const Colors& c) const {
  if (!colors_ || c.empty()) return text;
  std::string codes;
  for (size_t i = 0; i < c.size(); ++i) codes += (i ? ";" : "") + std::to_string(c[i]);
  return "\x1b[" + codes + "m" + text + "\x1b[0m";
}

// Each column gets width+2 repeats of the separator unit, covering the blank on each side of a
// cell. A column whose draw flag is false is filled with blanks instead, leaving a gap where a
// merged cell continues. Corners appear between columns, and at the outer edges only when those
// borders are on.
std::string Writer::Line(const std::vector<size_t>& widths, const std::vector<bool>& draw) const {
  std::string s = left_ ? kCorner : "";
  for (size_t i = 0; i < widths.size(); ++i) {
    std::string fill;
    const std::string& unit = draw[i] ? rowSep_ : std::string(" ");
    for (size_t k = 0; k < widths[i] + 2; ++k) fill += unit;
    s += fill;
    if (i + 1 < widths.size() || right_) s += kCorner;
  }
  return s + "\n";
}

void Writer::Render() {
  size_t cols = header_.size();
  for (const auto& r : rows_) cols = std::max(cols, r.size());
  // With neither a header nor any rows there are no columns, and nothing at all is written, not
  // even borders.
  if (cols == 0) return;

  std::vector<std::string> header = header_;
  for (auto& h : header) h = strutil::Printable(FormatHeader(h));
  std::vector<std::vector<std::string>> rows = rows_;
  for (auto& r : rows) {
    // Short rows are padded with empty cells to the widest row or header, so every row has cols
    // cells.
    r.resize(cols);
    for (auto& cell : r) cell = strutil::Printable(cell);
  }
  std::vector<size_t> widths(cols, 0);
  for (size_t i = 0; i < header.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(header[i]));
  for (const auto& r : rows) {
    for (size_t i = 0; i < cols; ++i) {
      // Widths are measured on the escaped text, so a control character is counted at the length
      // of its escape.
      for (const auto& l : Lines(r[i])) widths[i] = std::max(widths[i], DisplayWidth(l));
    }
  }
  const std::vector<bool> all(cols, true);
  // The first column gets a leading "|" only when the left border is on; every other column always
  // has one.
  auto sep = [&](size_t i) { return (i == 0 && !left_) ? std::string() : std::string(kColumnSeparator); };

  if (top_) out_ << Line(widths, all);
  if (!header.empty()) {
    std::string s;
    for (size_t i = 0; i < cols; ++i) {
      std::string cell = i < header.size() ? header[i] : "";
      Colors c = i < headerColors_.size() ? headerColors_[i] : Colors{};
      s += sep(i) + " " + Style(Pad(cell, widths[i], headerAlign_), c) + " ";
    }
    if (right_) s += kColumnSeparator;
    out_ << s << "\n" << Line(widths, all);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> shown = rows[r];
    std::vector<bool> draw(cols, true);
    // Merging compares the original rows, not the cleared copies, so in a run of three equal cells
    // the second and third are hidden. Empty cells are never merged. A hidden cell also suppresses
    // the separator segment above it.
    if (merge_ && r > 0) {
      for (size_t i = 0; i < cols; ++i) {
        if (!rows[r][i].empty() && rows[r][i] == rows[r - 1][i]) {
          shown[i].clear();
          draw[i] = false;
        }
      }
    }
    // Row lines go between rows only; the line under the header comes before the first row.
    if (r > 0 && rowLine_) out_ << Line(widths, draw);
    std::vector<std::vector<std::string>> lines(cols);
    size_t height = 1;
    for (size_t i = 0; i < cols; ++i) {
      lines[i] = Lines(shown[i]);
      height = std::max(height, lines[i].size());
    }
    for (size_t h = 0; h < height; ++h) {
      std::string s;
      for (size_t i = 0; i < cols; ++i) {
        std::string text = h < lines[i].size() ? lines[i][h] : "";
        // rowColors_ is indexed by r, so each row must have been added through Rich, which pushes
        // a row and its colours together.
        Colors c = i < rowColors_[r].size() ? rowColors_[r][i] : Colors{};
        s += sep(i) + " " + Style(Pad(text, widths[i], align_), c) + " ";
      }
      if (right_) s += kColumnSeparator;
      out_ << s << "\n";
    }
  }
  // The bottom border is left out when there are no rows, so a header-only table ends at the line
  // under the header.
  if (bottom_ && !rows.empty()) out_ << Line(widths, all);
}

}  // namespace qox::table
