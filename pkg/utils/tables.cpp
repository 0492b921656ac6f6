/*
 * Writes key-value rows as a bordered table, as sorted YAML or as sorted JSON. It also holds
 * helpers that turn snake_case keys into title words and order texts by prefix. In YAML, each key
 * goes through PlainSafe or DoubleQuoted and each value through YamlScalar.
 */
#include "pkg/utils/tables.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "pkg/jsontext/jsontext.h"
#include "pkg/utils/hints.h"

namespace qox::utils {

namespace {

// A YAML scalar for a value of a flat mapping: plain when it reads back as
// the same text, a literal block for several lines, else double-quoted.
bool PlainSafe(const std::string& s) {
  // Empty text, edge blanks and a trailing colon force quoting, since plain YAML would drop or
  // misread them.
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  const unsigned char f = static_cast<unsigned char>(s.front());
  // Leading digits, or a '.' or '+' followed by more text, could read back as numbers such as .5
  // or +3. A lone '.' or '+' stays plain.
  if (std::isdigit(f) || ((s.front() == '.' || s.front() == '+') && s.size() > 1)) return false;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The check is made in lower case, so "Yes" and "NULL" are quoted too, since YAML readers may
  // take them as booleans or null.
  for (const char* r : {"true", "false", "yes", "no", "on", "off", "null", "~", "y", "n", ".inf", ".nan"}) {
    if (lower == r) return false;
  }
  return true;
}

std::string DoubleQuoted(const std::string& s) {
  std::string out = "\"";
  // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable. Only ASCII control
  // bytes become escapes such as \x01.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string YamlScalar(const std::string& s) {
  if (PlainSafe(s)) return s;
  std::string body = s;
  std::string head = "|-";
  // One trailing newline is kept by the "|" head instead of "|-": "a\nb\n" gives "|" followed by
  // the lines "  a" and "  b".
  if (!body.empty() && body.back() == '\n') {
    body.pop_back();
    head = "|";
  }
  // A literal block needs an inner newline and no leading blank or newline. "a\n\n" still ends in
  // a newline after the trim, so it falls back to quoting. "a\n" has no inner newline, so it is
  // written quoted as "a\n".
  bool literal = body.find('\n') != std::string::npos && body.front() != ' ' && body.front() != '\n' &&
                 body.back() != '\n';
  for (unsigned char c : body) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) literal = false;
  }
  if (!literal) return DoubleQuoted(s);
  std::string out = head;
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += "\n" + (line.empty() ? std::string() : "  " + line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::unique_ptr<table::Writer> NewTableWriter(std::ostream& w) {
  auto t = std::make_unique<table::Writer>(w);
  t->SetHeaderAlignment(table::Align::Center);
  t->SetAlignment(table::Align::Left);
  t->SetBorders(true, true, true, true);
  t->SetRowSeparator("-");
  t->SetRowLine(true);
  t->SetColorsEnabled(ColorsEnabled());
  return t;
}

table::Colors GetHeaderColor() { return {table::Bold}; }
table::Colors GetRowColor() { return {}; }

std::string WordsSplit(std::string_view key) {
  std::string out;
  size_t i = 0;
  bool first = true;
  // Running up to i == size treats a trailing underscore as one more empty word: "project_name"
  // gives "Project Name", and "a_" gives "A ".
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

Err SimpleTable(const std::vector<KeyValue>& rows, std::ostream& w, std::string_view format) {
  // The map keeps the last value of a repeated key and sorts the keys, which fixes the YAML and
  // JSON order. The table branch uses the rows as given, in order and with repeats.
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : rows) m[k] = v;
  if (format == "yaml") {
    for (const auto& [k, v] : m) {
      std::string key = PlainSafe(k) ? k : DoubleQuoted(k);
      w << key << ": " << YamlScalar(v) << "\n";
    }
    if (m.empty()) w << "{}\n";
  } else if (format == "json") {
    if (m.empty()) {
      w << "{}\n";
    } else {
      std::string out = "{\n";
      size_t i = 0;
      for (const auto& [k, v] : m) {
        out += "  " + jsontext::Quote(k) + ": " + jsontext::Quote(v);
        out += ++i < m.size() ? ",\n" : "\n";
      }
      w << out << "}\n";
    }
  } else {
    auto t = NewTableWriter(w);
    for (const auto& [k, v] : rows) t->Rich({WordsSplit(k), v}, {GetHeaderColor(), GetRowColor()});
    t->Render();
    return {};
  }
  w.flush();
  if (!w) {
    w.clear();
    return NewError("write error");
  }
  return {};
}

void SortByPriority(std::vector<std::string>& texts, const std::vector<std::string>& prefixes) {
  // A text's rank is the index of its first matching prefix, and unmatched texts rank after every
  // prefix. Ties sort by plain string order: with prefixes {"b","a"}, the texts
  // {"a2","c","b1","a1"} become b1, a1, a2, c.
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

}  // namespace qox::utils
