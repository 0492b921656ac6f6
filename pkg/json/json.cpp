/*
 * Parses JSON text into a Dom (Parse), choosing a plain parse or a depth-checking one. It writes a
 * Dom back as text through Writer with the WriteOptions layout, and wraps single nlohmann calls
 * for the accessors in access.h. A second group (SkipSpace, ValueEnd, ForEachEntry) walks text
 * that is already valid JSON without building a DOM, yielding raw member and item slices.
 * KeysPlainAndDistinct and KeyText interpret the raw keys.
 */
#include "pkg/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "pkg/json/scan.h"
#include "pkg/jsontext/jsontext.h"
#include "pkg/printf/printf.h"

namespace qox::json {

namespace {

// The deepest nesting of arrays and objects in text, strings skipped. For
// text that is not JSON it is only an estimate, which is all Parse needs.
size_t NestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // An escape skips the next character, so "\"" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        // A stray closer cannot drive the count below zero.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

// Whether text nests well within kMaxDepth, so that Parse cannot refuse it
// for its depth.
bool ShallowEnough(std::string_view text) { return NestingDepth(text) + 2 < static_cast<size_t>(kMaxDepth); }

}  // namespace

Result<Dom> Parse(std::string_view text) {
  // Text well within the depth limit is parsed without a callback: the
  // library's callback parser looks through a container's elements each time
  // one of its elements ends, which makes long arrays of objects quadratic.
  if (ShallowEnough(text)) {
    Dom d = Dom::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // A failed fast parse falls through, so the callback parse can tell depth errors from syntax
    // errors.
    if (!d.is_discarded()) return d;
  }
  bool tooDeep = false;
  // Returning false discards the value at that depth. tooDeep records that depth was the cause.
  Dom::parser_callback_t cb = [&](int depth, Dom::parse_event_t, Dom&) {
    if (depth > kMaxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  Dom d = Dom::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  // Depth is reported before any syntax error.
  if (tooDeep) return Fail(Errorf("json: exceeded max depth of %d", kMaxDepth));
  if (d.is_discarded()) {
    // Parse again with exceptions for the library's message (it has the position).
    try {
      // The parse is repeated only to get the library's error text. Its result is thrown away.
      Dom again = Dom::parse(text.begin(), text.end());
      (void)again;
    } catch (const Dom::exception& e) {
      return Fail(Errorf("json: %s", std::string(e.what())));
    }
    // Reached only if the exception-throwing parse does not throw.
    return Fail(NewError("json: invalid input"));
  }
  return d;
}

namespace {

// Appends text to out as it walks the DOM. o_ is a reference, so the options must outlive the
// Writer, as they do in Write.
class Writer {
 public:
  explicit Writer(const WriteOptions& o) : o_(o) {}
  Err Value(const Dom& d, int depth) {
    switch (d.type()) {
      case Dom::value_t::null:
      // A discarded value is written as null.
      case Dom::value_t::discarded: out += "null"; return nullptr;
      case Dom::value_t::boolean: out += d.get<bool>() ? "true" : "false"; return nullptr;
      case Dom::value_t::number_integer: out += std::to_string(d.get<int64_t>()); return nullptr;
      case Dom::value_t::number_unsigned: out += std::to_string(d.get<uint64_t>()); return nullptr;
      case Dom::value_t::number_float: {
        auto s = FormatNumber(d.get<double>());
        if (!s) return s.error();
        out += *s;
        return nullptr;
      }
      case Dom::value_t::string: AppendString(out, d.get_ref<const std::string&>(), o_.EscapeHTML); return nullptr;
      case Dom::value_t::binary: return NewError("json: unsupported type: binary");
      case Dom::value_t::array: {
        // Empty containers stay "[]" or "{}" even in indented form.
        if (d.empty()) return out += "[]", nullptr;
        out += '[';
        bool first = true;
        for (const auto& e : d) {
          if (!first) out += ',';
          first = false;
          // Each element starts a new line one level deeper. The closer goes back to the
          // container's own level.
          Newline(depth + 1);
          if (Err err = Value(e, depth + 1)) return err;
        }
        Newline(depth);
        out += ']';
        return nullptr;
      }
      case Dom::value_t::object: {
        if (d.empty()) return out += "{}", nullptr;
        out += '{';
        bool first = true;
        for (const auto& [k, v] : d.items()) {
          if (!first) out += ',';
          first = false;
          Newline(depth + 1);
          AppendString(out, k, o_.EscapeHTML);
          // The indented form adds a space after the colon.
          out += o_.Indent.empty() ? ":" : ": ";
          if (Err err = Value(v, depth + 1)) return err;
        }
        Newline(depth);
        out += '}';
        return nullptr;
      }
    }
    // No value_t is left unhandled above. This return only ends the function.
    return nullptr;
  }
  std::string out;

 private:
  // Does nothing in compact form. Otherwise it writes a newline, then the prefix, then one Indent
  // per level.
  void Newline(int depth) {
    if (o_.Indent.empty()) return;
    out += '\n';
    out += o_.Prefix;
    for (int i = 0; i < depth; ++i) out += o_.Indent;
  }
  const WriteOptions& o_;
};

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  jsontext::AppendQuoted(out, s, escapeHTML);
}

Result<std::string> FormatNumber(double v) {
  if (std::isnan(v)) return Fail(NewError("json: unsupported value: NaN"));
  if (std::isinf(v)) return Fail(NewError(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  char buf[64];
  double a = std::fabs(v);
  // Zero and magnitudes from 1e-6 up to, but not including, 1e21 use fixed form. So 0.000001
  // prints as "0.000001" and 1e-7 uses the exponent form.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // to_chars writes "1e-07"; the JSON form drops the padding zero.
    size_t e = s.find('e');
    // Trace: 1e-7 gives "1e-07" with 'e' at 1, a length of 5 and a '0' after the sign, so the zero
    // goes and "1e-7" remains. "1e+21" and the three-digit "1e-100" are left unchanged.
    if (e != s.npos && e + 3 < s.size() + 1 && s[e + 2] == '0' && s.size() - e == 4) s.erase(e + 2, 1);
  }
  return s;
}

Result<std::string> Write(const Dom& value, const WriteOptions& opts) {
  Writer w(opts);
  if (Err e = w.Value(value, 0)) return Fail(e);
  return std::move(w.out);
}

// Every type not listed, including both integer kinds and floats, is named "number".
std::string KindName(const Dom& d) {
  switch (d.type()) {
    case Dom::value_t::object: return "object";
    case Dom::value_t::array: return "array";
    case Dom::value_t::string: return "string";
    case Dom::value_t::boolean: return "bool";
    case Dom::value_t::null: return "null";
    default: return "number";
  }
}

bool IsNull(const Dom& d) { return d.is_null(); }
bool IsObject(const Dom& d) { return d.is_object(); }
bool IsArray(const Dom& d) { return d.is_array(); }

bool TryGet(const Dom& d, std::string& out) {
  if (!d.is_string()) return false;
  out = d.get<std::string>();
  return true;
}
bool TryGet(const Dom& d, bool& out) {
  if (!d.is_boolean()) return false;
  out = d.get<bool>();
  return true;
}
bool TryGet(const Dom& d, double& out) {
  if (!d.is_number()) return false;
  // Integers are accepted too and converted to double.
  out = d.get<double>();
  return true;
}
bool TryGet(const Dom& d, int64_t& out) {
  if (!d.is_number_integer()) return false;
  out = d.get<int64_t>();
  return true;
}

size_t Size(const Dom& d) { return d.size(); }
// No bounds check: i must be below Size(d) and d must be an array.
const Dom& At(const Dom& d, size_t i) { return d[i]; }
Err ForEachMember(const Dom& d, FnRef<Err(const std::string&, const Dom&)> f) {
  for (const auto& [k, v] : d.items())
    if (Err e = f(k, v)) return e;
  return nullptr;
}

void SetNull(Dom& d) { d = nullptr; }
// Writes through const_cast, which is only defined when the Dom itself is not const.
void Release(const Dom& d) { const_cast<Dom&>(d) = nullptr; }
void SetObject(Dom& d) { d = Dom::object(); }
void SetArray(Dom& d) { d = Dom::array(); }
void Set(Dom& d, const std::string& v) { d = v; }
void Set(Dom& d, bool v) { d = v; }
void Set(Dom& d, double v) { d = v; }
void Set(Dom& d, int64_t v) { d = v; }
Err SetMember(Dom& out, const std::string& key, FnRef<Err(Dom&)> fill) {
  Dom val;
  // If fill fails, out is left untouched and the partly filled value is dropped.
  if (Err e = fill(val)) return e;
  out[key] = std::move(val);
  return nullptr;
}
Err PushBack(Dom& out, FnRef<Err(Dom&)> fill) {
  Dom item;
  if (Err e = fill(item)) return e;
  out.push_back(std::move(item));
  return nullptr;
}

// Text deeper than ShallowEnough allows is refused without being checked.
bool Accepted(std::string_view text) { return ShallowEnough(text) && Dom::accept(text.begin(), text.end()); }

namespace {

// Skips only the four JSON whitespace characters.
size_t SkipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The end of the value of valid JSON text that starts at i.
size_t ValueEnd(std::string_view t, size_t i) {
  // The text must be valid: the loop relies on finding the closing quote, with an escape skipping
  // the character after it.
  if (t[i] == '"') {
    for (++i; t[i] != '"'; ++i)
      if (t[i] == '\\') ++i;
    return i + 1;
  }
  // A number or literal ends at a delimiter, at whitespace or at the end of the text.
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
           t[i] != '\n' && t[i] != '\r')
      ++i;
    return i;
  }
  size_t depth = 0;
  for (; i < t.size(); ++i) {
    switch (t[i]) {
      // Strings are skipped as a whole, so brackets inside them are not counted. The -1 offsets
      // the loop's ++i.
      case '"': i = ValueEnd(t, i) - 1; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        // Returns the position just past the closer that matches the first opener.
        if (--depth == 0) return i + 1;
        break;
      default: break;
    }
  }
  return i;
}

// Calls f(key, value) for each entry of the valid object or array text
// (key empty for an array's items).
Err ForEachEntry(std::string_view t, bool object, FnRef<Err(std::string_view, std::string_view)> f) {
  // Keys are handed over raw, quotes and escapes included. KeyText turns them into text.
  size_t i = SkipSpace(t, 0);
  if (i >= t.size() || t[i] != (object ? '{' : '[')) return NewError("json: not an object or array");
  i = SkipSpace(t, i + 1);
  while (i < t.size() && t[i] != (object ? '}' : ']')) {
    std::string_view key;
    if (object) {
      size_t end = ValueEnd(t, i);
      key = t.substr(i, end - i);
      // Skips the whitespace around the ':' between key and value.
      i = SkipSpace(t, SkipSpace(t, end) + 1);  // past the ':'
    }
    size_t end = ValueEnd(t, i);
    if (Err e = f(key, t.substr(i, end - i))) return e;
    i = SkipSpace(t, end);
    // The comma is consumed if present, so the loop stops at the closing bracket.
    if (i < t.size() && t[i] == ',') i = SkipSpace(t, i + 1);
  }
  return nullptr;
}

}  // namespace

Err ForEachMemberText(std::string_view object, FnRef<Err(std::string_view rawKey, std::string_view value)> f) {
  return ForEachEntry(object, true, f);
}
Err ForEachItemText(std::string_view array, FnRef<Err(std::string_view value)> f) {
  return ForEachEntry(array, false, [&](std::string_view, std::string_view v) { return f(v); });
}

bool KeysPlainAndDistinct(std::string_view object) {
  std::vector<std::string_view> keys;
  bool plain = true;
  static_cast<void>(ForEachEntry(object, true, [&](std::string_view k, std::string_view) -> Err {
    // Any escaped key gives false, because two different raw spellings could stand for the same
    // key. The error only stops the walk and is ignored.
    if (k.find('\\') != k.npos) return plain = false, NewError("escaped");
    keys.push_back(k);
    return nullptr;
  }));
  if (!plain) return false;
  std::sort(keys.begin(), keys.end());
  // Raw keys are sorted and compared byte for byte, so any repeat is found as a pair of
  // neighbours.
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

std::string KeyText(std::string_view rawKey) {
  // A key without escapes only needs its quotes removed. Otherwise it is parsed as a JSON string,
  // and anything but a string gives "".
  if (rawKey.find('\\') == rawKey.npos) return std::string(rawKey.substr(1, rawKey.size() - 2));
  Dom d = Dom::parse(rawKey.begin(), rawKey.end(), nullptr, /*allow_exceptions=*/false);
  return d.is_string() ? d.get<std::string>() : std::string();
}

Result<std::string> WriteFilled(FnRef<Err(Dom&)> fill, const WriteOptions& opts) {
  Dom d;
  // A fill error is returned before anything is written.
  if (Err e = fill(d)) return Fail(e);
  return Write(d, opts);
}
Err WithParsed(std::string_view text, FnRef<Err(const Dom&)> use) {
  auto d = Parse(text);
  // On a parse error, use is never called.
  if (!d) return d.error();
  return use(*d);
}

}  // namespace qox::json
