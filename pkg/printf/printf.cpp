/*
 * Turns a printf-style format and a list of already converted arguments into text, following the
 * verb rules of Go's fmt package. FormatArgs walks the format, parses each directive's flags,
 * width and precision into a Spec, and hands each argument to FormatOne. FormatOne picks a
 * renderer by verb and argument kind (FormatInt, FormatFloat, Quote, HexOf), then pads the result
 * with Pad. A verb that does not fit its argument turns into a "%!verb(type=value)" marker through
 * Bad. When given, the causes vector collects errors passed to %w, and the pieces vector records
 * which spans of the output came from the format and which from each argument.
 */
#include "pkg/printf/printf.h"

#include "pkg/utf8/utf8.h"

#include <fmt/format.h>

#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace qox {

// A null Err is formatted as a nil argument, so "%v" prints "<nil>" and "%T" prints "<nil>"
// instead of the error type name.
FmtArg ToFmtArg(const Err& e) {
  if (!e) return ToFmtArg(nullptr);
  return FmtArg{.kind = FmtArg::Kind::Error, .err = e, .type = "*errors.errorString"};
}

namespace {

// Flags, width and precision of one directive; -1 in width or prec means it was not given.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int prec = -1;
};

// Decodes one UTF-8 sequence: the rune and its length, or -1 and 1 for an
// invalid byte.
std::pair<int32_t, int> DecodeRune(std::string_view s, size_t i) {
  // A zero length from the decoder marks an invalid byte; it is reported as rune -1 with length 1,
  // so callers step past exactly that one byte.
  auto d = utf8::DecodeAt(s, i);
  if (d.len == 0) return {-1, 1};
  return {static_cast<int32_t>(d.rune), static_cast<int>(d.len)};
}

bool IsPrintRune(int32_t r) { return !utf8::IsHiddenControl(static_cast<char32_t>(r)); }

// Returns s unchanged when no width is set or s already fills it. The '-' flag pads on the right.
// Zero padding applies only to numeric text and goes after a leading sign, so "-7" at width 5
// becomes "-0007". Any other case pads with spaces on the left.
std::string Pad(std::string s, const Spec& sp, bool numeric = false) {
  if (sp.width < 0 || static_cast<int>(s.size()) >= sp.width) return s;
  size_t n = static_cast<size_t>(sp.width) - s.size();
  if (sp.minus) return s + std::string(n, ' ');
  if (sp.zero && numeric) {
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    return s.insert(at, std::string(n, '0'));
  }
  return std::string(n, ' ') + s;
}

// Two hex digits per byte; the space flag puts a space between bytes, so "hi" gives "6869" or "68
// 69".
std::string HexOf(std::string_view s, bool upper, bool spaced) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (spaced && i) out += ' ';
    out += upper ? fmt::format("{:02X}", static_cast<unsigned char>(s[i])) : fmt::format("{:02x}", static_cast<unsigned char>(s[i]));
  }
  return out;
}

std::string FormatInt(const FmtArg& a, char verb, const Spec& sp) {
  bool neg = a.kind == FmtArg::Kind::Int && a.i < 0;
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN negates without overflow into
  // 9223372036854775808.
  uint64_t mag = a.kind == FmtArg::Kind::Int ? (neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i)) : a.u;
  std::string digits;
  switch (verb) {
    case 'x': digits = fmt::format("{:x}", mag); if (sp.sharp) digits = "0x" + digits; break;
    case 'X': digits = fmt::format("{:X}", mag); if (sp.sharp) digits = "0X" + digits; break;
    case 'o': digits = fmt::format("{:o}", mag); break;
    case 'b': digits = fmt::format("{:b}", mag); break;
    default: digits = fmt::format("{}", mag); break;
  }
  // A precision sets a minimum digit count, for example %.3d of 7 gives "007". The '#' prefix of x
  // and X counts toward that length.
  if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) {
    digits.insert(0, std::string(static_cast<size_t>(sp.prec) - digits.size(), '0'));
  }
  std::string sign = neg ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
  // Zero padding is allowed only when no precision is given, because the precision already fixed
  // the digits.
  return Pad(sign + digits, sp, sp.prec < 0);
}

// Formats NaN and infinities by name, 'f' and 'e' with a default precision of 6, and 'g' or 'v' as
// shown below; the '+' flag and width apply afterward.
std::string FormatFloat(double f, char verb, const Spec& sp) {
  std::string s;
  if (std::isnan(f)) {
    s = "NaN";
  } else if (std::isinf(f)) {
    s = f < 0 ? "-Inf" : "+Inf";
    // Positive infinity prints "+Inf" unless the space flag alone is set, which gives " Inf".
    if (f > 0 && !sp.plus) s = sp.space ? " Inf" : "+Inf";
  } else {
    char buf[64];
    switch (verb) {
      case 'f': case 'F':
        std::snprintf(buf, sizeof buf, "%.*f", sp.prec < 0 ? 6 : sp.prec, f); s = buf; break;
      case 'e': case 'E':
        std::snprintf(buf, sizeof buf, verb == 'e' ? "%.*e" : "%.*E", sp.prec < 0 ? 6 : sp.prec, f); s = buf; break;
      default:
        if (sp.prec >= 0) {
          std::snprintf(buf, sizeof buf, "%.*g", sp.prec, f); s = buf;
        } else {
          // Shortest text that reads back, exponent form when the exponent
          // is below -4 or at least 6, as %v does for floats.
          char sci[64];
          // Shortest round-trip digits in scientific form; the exponent after 'e' decides the
          // layout. For example, 1234567.0 gives "1.234567e+06" with exponent 6, so it stays
          // scientific, while 100000.0 has exponent 5 and is reprinted in fixed form as "100000".
          auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
          std::string_view sv(sci, static_cast<size_t>(r.ptr - sci));
          int exp = std::atoi(std::string(sv.substr(sv.find('e') + 1)).c_str());
          if (exp < -4 || exp >= 6) {
            s = std::string(sv);
          } else {
            char fix[400];
            auto r2 = std::to_chars(fix, fix + sizeof fix, f, std::chars_format::fixed);
            s.assign(fix, r2.ptr);
          }
        }
    }
    // Negative values already carry '-' from snprintf or to_chars, so only non-negative ones get
    // the '+'.
    if (sp.plus && f >= 0) s = "+" + s;
  }
  return Pad(s, sp, true);
}

std::string Bad(char verb, const FmtArg& a);

std::string FormatOne(const FmtArg& a, char verb, const Spec& sp, std::vector<Err>* causes);

// The text %v shows for an argument, ignoring width and flags, except that a float keeps its
// precision. Bad and the %w fallback use it to print the value inside a marker.
std::string PlainValue(const FmtArg& a, const Spec& sp, char verb, std::vector<Err>* causes) {
  switch (a.kind) {
    case FmtArg::Kind::Nil: return "<nil>";
    case FmtArg::Kind::Str: return a.str;
    case FmtArg::Kind::Int:
    case FmtArg::Kind::Uint: return FormatInt(a, 'd', Spec{});
    case FmtArg::Kind::Float: return FormatFloat(a.f, 'g', Spec{.prec = sp.prec});
    case FmtArg::Kind::Bool: return a.b ? "true" : "false";
    case FmtArg::Kind::Error: return a.err.Message();
    case FmtArg::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < a.list->size(); ++i) {
        if (i) out += ' ';
        out += FormatOne((*a.list)[i], verb, Spec{}, causes);
      }
      return out + "]";
    }
  }
  return {};
}

// Lists are handled first: each element is formatted with the same verb, and only the bracketed
// whole is padded. %T is the exception and prints the list's own type name.
std::string FormatOne(const FmtArg& a, char verb, const Spec& sp, std::vector<Err>* causes) {
  using K = FmtArg::Kind;
  if (a.kind == K::List && verb != 'T') {
    std::string out = "[";
    for (size_t i = 0; i < a.list->size(); ++i) {
      if (i) out += ' ';
      out += FormatOne((*a.list)[i], verb, Spec{}, causes);
    }
    return Pad(out + "]", sp);
  }
  switch (verb) {
    case 'v':
      if (a.kind == K::Int || a.kind == K::Uint) return FormatInt(a, 'd', sp);
      if (a.kind == K::Float) return FormatFloat(a.f, 'g', sp);
      // %#v of a string is its quoted form.
      if (a.kind == K::Str && sp.sharp) return Pad(Quote(a.str), sp);
      return Pad(PlainValue(a, sp, verb, causes), sp);
    case 's':
      if (a.kind == K::Str || a.kind == K::Error) {
        std::string s = a.kind == K::Str ? a.str : a.err.Message();
        // For %s, the precision truncates by bytes, so %.1s of "ab" gives "a".
        if (sp.prec >= 0 && static_cast<int>(s.size()) > sp.prec) s.resize(static_cast<size_t>(sp.prec));
        return Pad(s, sp);
      }
      if (a.kind == K::Nil) return Pad("%!s(<nil>)", sp);
      return Bad(verb, a);
    case 'q':
      if (a.kind == K::Str) return Pad(Quote(a.str), sp);
      if (a.kind == K::Error) return Pad(Quote(a.err.Message()), sp);
      // %q of an integer prints a single-quoted character literal built from Quote's escaping of
      // that byte.
      if (a.kind == K::Int || a.kind == K::Uint) {
        std::string r;
        uint64_t v = a.kind == K::Int ? static_cast<uint64_t>(a.i) : a.u;
        if (v < 0x80) r = std::string(1, static_cast<char>(v));
        std::string q = Quote(r);
        return Pad("'" + q.substr(1, q.size() - 2) + "'", sp);
      }
      return Bad(verb, a);
    case 'd': case 'o': case 'b':
      if (a.kind == K::Int || a.kind == K::Uint) return FormatInt(a, verb, sp);
      return Bad(verb, a);
    case 'x': case 'X':
      if (a.kind == K::Int || a.kind == K::Uint) return FormatInt(a, verb, sp);
      if (a.kind == K::Str) return Pad(HexOf(a.str, verb == 'X', sp.space), sp);
      if (a.kind == K::Error) return Pad(HexOf(a.err.Message(), verb == 'X', sp.space), sp);
      return Bad(verb, a);
    case 'c':
      // Encodes the value as UTF-8 by hand, choosing 1 to 4 bytes by range; for example 0xE9 is
      // below 0x800, so it takes two bytes, C3 A9.
      if (a.kind == K::Int || a.kind == K::Uint) {
        uint64_t v = a.kind == K::Int ? static_cast<uint64_t>(a.i) : a.u;
        std::string r;
        if (v < 0x80) r += static_cast<char>(v);
        else if (v < 0x800) { r += static_cast<char>(0xC0 | (v >> 6)); r += static_cast<char>(0x80 | (v & 0x3F)); }
        else if (v < 0x10000) { r += static_cast<char>(0xE0 | (v >> 12)); r += static_cast<char>(0x80 | ((v >> 6) & 0x3F)); r += static_cast<char>(0x80 | (v & 0x3F)); }
        else { r += static_cast<char>(0xF0 | (v >> 18)); r += static_cast<char>(0x80 | ((v >> 12) & 0x3F)); r += static_cast<char>(0x80 | ((v >> 6) & 0x3F)); r += static_cast<char>(0x80 | (v & 0x3F)); }
        return Pad(r, sp);
      }
      return Bad(verb, a);
    case 't':
      if (a.kind == K::Bool) return Pad(a.b ? "true" : "false", sp);
      return Bad(verb, a);
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
      if (a.kind == K::Float) return FormatFloat(a.f, verb, sp);
      return Bad(verb, a);
    case 'T':
      return Pad(a.type, sp);
    case 'w':
      // A %w error is added to causes and prints its message, so Errorf can keep it reachable.
      if (a.kind == K::Error) {
        if (causes) causes->push_back(a.err);
        return Pad(a.err.Message(), sp);
      }
      if (!causes) return "%!w(" + a.type + "=" + PlainValue(a, sp, 'v', nullptr) + ")";
      return Bad(verb, a);
    default:
      return Bad(verb, a);
  }
}

// Mismatch marker, such as "%!d(string=x)"; a nil argument gives "%!d(<nil>)".
std::string Bad(char verb, const FmtArg& a) {
  if (a.kind == FmtArg::Kind::Nil) return std::string("%!") + verb + "(<nil>)";
  return std::string("%!") + verb + "(" + a.type + "=" + PlainValue(a, Spec{}, 'v', nullptr) + ")";
}

}  // namespace

// Steps through s one UTF-8 sequence at a time; each invalid byte is written as \xNN and skipped
// on its own.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (IsPrintRune(r)) {
          out.append(s.substr(i, static_cast<size_t>(n)));
        } else if (r < 0x80) {
          out += fmt::format("\\x{:02x}", r);
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", r);
        } else {
          out += fmt::format("\\U{:08x}", r);
        }
    }
    i += static_cast<size_t>(n);
  }
  return out + "\"";
}

// Scans the format left to right; argi counts the arguments used so far, and every argument left
// over at the end is reported as EXTRA.
std::string FormatArgs(std::string_view f, const std::vector<FmtArg>& args, std::vector<Err>* causes,
                       std::vector<MessagePiece>* pieces) {
  std::string out;
  // The format's own text, and each argument's: an error's message as it is
  // keeps its error.
  auto own = [&](std::string_view text) {
    out.append(text);
    // Consecutive spans of the format's own text merge into one piece, and empty text adds none.
    if (!pieces || text.empty()) return;
    if (!pieces->empty() && pieces->back().own) {
      pieces->back().text.append(text);
    } else {
      pieces->push_back(MessagePiece{.text = std::string(text), .own = true});
    }
  };
  auto put = [&](std::string text, const FmtArg& a) {
    out += text;
    if (!pieces) return;
    MessagePiece p{.text = std::move(text)};
    // A piece holds its error only when the text is exactly the error's message, as with %v, %s or
    // %w. A quoted or hex form stays plain text.
    if (a.kind == FmtArg::Kind::Error && a.err && p.text == a.err.Message()) p.err = a.err;
    pieces->push_back(std::move(p));
  };
  size_t argi = 0;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      size_t j = f.find('%', i);
      if (j == std::string_view::npos) j = f.size();
      own(f.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    // A lone '%' at the end of the format.
    if (i >= f.size()) {
      own("%!(NOVERB)");
      break;
    }
    Spec sp;
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-') sp.minus = true;
      else if (fl == '+') sp.plus = true;
      else if (fl == '0') sp.zero = true;
      else if (fl == ' ') sp.space = true;
      else if (fl == '#') sp.sharp = true;
      else break;
    }
    // Reads a width or precision. '*' takes it from the next argument only when that argument is a
    // signed integer, and otherwise the '*' uses no argument. Digits are capped at 1000000.
    auto readNum = [&](int& into) {
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (argi < args.size() && args[argi].kind == FmtArg::Kind::Int) into = static_cast<int>(args[argi++].i);
        return;
      }
      int v = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (f[i] - '0');
        if (v > 1000000) v = 1000000;
        ++i;
      }
      if (v >= 0) into = v;
    };
    readNum(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A '.' with no digits after it means precision 0, so "%.f" of 2.5 gives "2".
      sp.prec = 0;
      readNum(sp.prec);
    }
    if (i >= f.size()) {
      own("%!(NOVERB)");
      break;
    }
    char verb = f[i++];
    // "%%" prints a literal percent sign and uses no argument, even after flags or a width.
    if (verb == '%') {
      own("%");
      continue;
    }
    // Every directive beyond the last argument prints "%!verb(MISSING)", and scanning goes on.
    if (argi >= args.size()) {
      own(std::string("%!") + verb + "(MISSING)");
      continue;
    }
    const FmtArg& a = args[argi++];
    put(FormatOne(a, verb, sp, causes), a);
  }
  // Leftover arguments print as type=value pairs joined by ", ", for example "%!(EXTRA int=1)".
  if (argi < args.size()) {
    own("%!(EXTRA ");
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) own(", ");
      put(args[k].type + "=" + FormatOne(args[k], 'v', Spec{}, nullptr), args[k]);
    }
    own(")");
  }
  return out;
}

}  // namespace qox
