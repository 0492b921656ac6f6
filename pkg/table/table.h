// Plain-text tables with borders:
//
//   +------+-------+
//   | NAME | VALUE |
//   +------+-------+
//   | a    | b     |
//   +------+-------+
//
// Header cells are centred and upper-cased ("_" becomes a blank); body cells
// are aligned left by default. Cells may hold several lines. Colours (ANSI
// styles) are written only when enabled, and only the table's own: control
// and bidirectional formatting characters inside cells are shown as escapes
// ("\e[31m", "\a", "\u0085", "\u202e": strutil::Printable).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qox::table {

// ANSI style codes.
inline constexpr int Bold = 1;
inline constexpr int FgRedColor = 31;
inline constexpr int FgGreenColor = 32;
inline constexpr int FgYellowColor = 33;
inline constexpr int FgBlueColor = 34;

// The styles of one cell; empty for none.
using Colors = std::vector<int>;

enum class Align { Default, Left, Center, Right };

// Columns a text takes on a terminal: wide East Asian characters count two,
// escape sequences none.
size_t DisplayWidth(std::string_view s);

class Writer {
 public:
  explicit Writer(std::ostream& out) : out_(out) {}

  void SetHeader(std::vector<std::string> header) { header_ = std::move(header); }
  void SetHeaderAlignment(Align a) { headerAlign_ = a; }
  void SetAlignment(Align a) { align_ = a; }
  // Outer borders: left, top, right, bottom.
  void SetBorders(bool left, bool top, bool right, bool bottom) {
    left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  }
  // The character of separator lines ("-" by default); columns are
  // separated by "|", and lines meet at "+".
  void SetRowSeparator(std::string s) { rowSep_ = std::move(s); }
  // A separator line between every two rows.
  void SetRowLine(bool on) { rowLine_ = on; }
  // Equal cells of consecutive rows in a column are shown once.
  void SetAutoMergeCells(bool on) { merge_ = on; }
  void SetColorsEnabled(bool on) { colors_ = on; }
  void SetHeaderColor(std::vector<Colors> colors) { headerColors_ = std::move(colors); }

  // A row with one style per cell (none: unstyled).
  void Rich(std::vector<std::string> row, std::vector<Colors> colors);

  void Render();

 private:
  std::string Style(const std::string& text, const Colors& c) const;
  std::string Line(const std::vector<size_t>& widths, const std::vector<bool>& draw) const;

  std::ostream& out_;
  std::vector<std::string> header_;
  std::vector<Colors> headerColors_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::vector<Colors>> rowColors_;
  Align headerAlign_ = Align::Center;
  Align align_ = Align::Default;
  bool left_ = true, top_ = true, right_ = true, bottom_ = true;
  std::string rowSep_ = "-";
  bool rowLine_ = false;
  bool merge_ = false;
  bool colors_ = false;
};

}  // namespace qox::table
