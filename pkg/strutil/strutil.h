// Text helpers used across the program: the bottom of the folder graph (only
// the header-only UTF-8 decoder below it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qox::strutil {

// The text without leading and trailing white space (" \t\n\v\f\r").
std::string TrimSpace(std::string_view s);

// The text with ASCII letters in lower (upper) case; other bytes as they are.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);

// The parts of s between the separators: always one more than there are
// separators ("" gives one empty part). The parts are views into s.
std::vector<std::string_view> Split(std::string_view s, char sep);

// The text with every character upper-cased by Unicode's simple case mapping
// (one character for one: "ß" stays, "ä" becomes "Ä"); everything else,
// bytes that are not UTF-8 included, stays as it is. Env var names made from
// user-given names are upper-cased with it.
std::string UpperUnicode(std::string_view s);

// Outside text (a connector's names, a package's texts, a control-plane
// message, a file name) as it may be shown on a terminal: every character of
// utf8::IsHiddenControl (C0, DEL and C1 controls, the bidirectional formatting
// characters U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, the line
// and paragraph separators U+2028 and U+2029, and a few invisible ones) written
// as a visible escape ("\e", "\a", "\t", "\u0085", "\u202e", "\u2028"),
// "\xNN" for a byte that is not UTF-8, so that a text never moves the cursor,
// sets the window title, changes colours, starts a line or reorders what
// follows it. Printable keeps line breaks ("\n"), for texts shown on several
// lines (table cells); PrintableLine writes them as "\n", for a text that has
// to stay on its line. The result holds no character to escape, so escaping
// it again gives it back unchanged.
std::string Printable(std::string_view s);
std::string PrintableLine(std::string_view s);

// The boolean texts of command lines, settings and environment variables:
// "1", "t", "T", "true", "TRUE", "True" and their false counterparts.
std::optional<bool> ParseBool(std::string_view s);

// The boolean texts of a YAML scalar: "true", "True", "TRUE" and their false
// counterparts.
std::optional<bool> ParseYamlBool(std::string_view s);

// A YAML number's text made ready to convert: underscores dropped and one
// leading sign taken off; Negative says whether it was "-".
struct YamlDigits {
  std::string Text;
  bool Negative = false;
};
YamlDigits StripYamlSign(std::string_view s);

// The base that a "0x", "0o" or "0b" prefix (any case) of digits names, the
// prefix taken off; 10 without one.
int TakeYamlBasePrefix(std::string_view& digits);

// A YAML integer scalar: optional sign, "_" separators, "0x", "0o" and "0b"
// prefixes (either case); nothing outside the range of int64_t.
std::optional<int64_t> ParseYamlInt(std::string_view s);

}  // namespace qox::strutil
