/*
 * ASCII-only and Unicode text helpers, plus the parsers for flag and YAML scalars. The escaping
 * and the Unicode upper-casing walk the text one UTF-8 sequence at a time through utf8::DecodeAt.
 * A decoded length of zero is taken as a byte that is not UTF-8, and exactly that one byte is
 * consumed. ParseYamlInt runs StripYamlSign, then TakeYamlBasePrefix on what is left, then
 * converts the digits as unsigned and applies the sign last.
 */
#include "pkg/strutil/strutil.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cstdio>
#include <limits>

#include "pkg/utf8/utf8.h"

namespace qox::strutil {

std::string TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  // This also covers an empty input: with no non-space byte there is nothing to keep, and
  // find_last_not_of is never reached.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multibyte UTF-8 sequences lie outside 'A'..'Z' whether char is signed or not, so
    // they pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The loop runs one past the end so that the final part is pushed even when it is empty: "a::"
  // gives "a", "" and "".
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string UpperUnicode(std::string_view s) {
  // The C.UTF-8 locale's case tables are Unicode's simple mappings; made once
  // and never freed (other threads may still be upper-casing at exit).
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::DecodeAt(s, i);
    if (d.len == 0) {  // not UTF-8: kept as it is
      out += s[i++];
      continue;
    }
    char32_t r = d.rune;
    // ASCII is mapped directly, so it is upper-cased even when the locale could not be made; other
    // characters stay as they are in that case.
    if (r >= 'a' && r <= 'z') {
      r -= 'a' - 'A';
    } else if (r >= 0x80 && utf8Locale != locale_t(nullptr)) {
      r = static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), utf8Locale));
    }
    utf8::Append(out, r);
    i += d.len;
  }
  return out;
}

namespace {

std::string Escaped(std::string_view s, bool keepLineBreaks) {
  std::string out;
  out.reserve(s.size());
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII is copied without decoding; every other byte, including each byte of a
    // multibyte character, goes through the decoder.
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeAt(s, i);
    if (d.len == 0) {
      // One invalid byte is escaped and skipped on its own, so a cut sequence "\xe2\x80" gives two
      // escapes.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    switch (d.rune) {
      case '\n': out += keepLineBreaks ? "\n" : "\\n"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0b: out += "\\v"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      case 0x1b: out += "\\e"; break;
      default:
        if (utf8::IsHiddenControl(d.rune)) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.rune));
          out += buf;
        } else {
          out.append(s, i, d.len);
        }
    }
    i += d.len;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view s) { return Escaped(s, true); }
std::string PrintableLine(std::string_view s) { return Escaped(s, false); }

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

std::optional<bool> ParseYamlBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

YamlDigits StripYamlSign(std::string_view s) {
  YamlDigits d;
  for (char c : s)
    if (c != '_') d.Text += c;
  if (!d.Text.empty() && (d.Text[0] == '-' || d.Text[0] == '+')) {
    d.Negative = d.Text[0] == '-';
    d.Text.erase(0, 1);
  }
  return d;
}

int TakeYamlBasePrefix(std::string_view& digits) {
  // At least one digit must follow the prefix: "0x" alone keeps base 10, and from_chars then stops
  // after the "0", so ParseYamlInt rejects it.
  if (digits.size() <= 2 || digits[0] != '0') return 10;
  int base = 10;
  // OR-ing with 0x20 folds an ASCII upper-case letter to lower case, so "0X" and "0x" both match.
  char p = static_cast<char>(digits[1] | 0x20);
  if (p == 'x') base = 16;
  else if (p == 'o') base = 8;
  else if (p == 'b') base = 2;
  if (base != 10) digits.remove_prefix(2);
  return base;
}

std::optional<int64_t> ParseYamlInt(std::string_view s) {
  const YamlDigits d = StripYamlSign(s);
  std::string_view v = d.Text;
  const bool neg = d.Negative;
  const int base = TakeYamlBasePrefix(v);
  uint64_t u = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), u, base);
  // Anything left unparsed fails, such as the "." of "1.5" or a second sign, which from_chars does
  // not accept for an unsigned type.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (u > kMax + 1) return std::nullopt;
    // The magnitude 2^63 fits in uint64_t, but negating it as int64_t would overflow, so it maps
    // straight to the minimum; "-0o17" gives 15 and then -15.
    return u == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u);
  }
  if (u > kMax) return std::nullopt;
  return static_cast<int64_t>(u);
}

}  // namespace qox::strutil
