// JSON string quoting as the tool's outputs write it: HTML-safe ("<", ">" and
// "&" as \u003c, \u003e, \u0026), U+2028 and U+2029 escaped, invalid UTF-8
// replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qox::jsontext {

// Appends the quoted form of s to out.
void AppendQuoted(std::string& out, std::string_view s, bool escapeHTML = true);

inline std::string Quote(std::string_view s, bool escapeHTML = true) {
  std::string out;
  AppendQuoted(out, s, escapeHTML);
  return out;
}

}  // namespace qox::jsontext
