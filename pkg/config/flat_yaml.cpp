// The flat YAML codec of configuration files. libfyaml parses; resolution of
// plain scalars follows the YAML 1.2 core schema.
#include <libfyaml.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "pkg/config/store.h"
#include "pkg/gofmt/gofmt.h"

namespace qox::config {

namespace {

bool IsNullText(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> YAMLBool(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

std::optional<int64_t> YAMLInt(std::string_view t) {
  std::string_view s = t;
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  }
  if (s.empty() || (base != 10 && t.front() != '0')) return std::nullopt;
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) {
    if (u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - u);
  }
  if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(u);
}

std::optional<double> YAMLFloat(std::string_view t) {
  std::string_view s = t;
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") return neg ? -INFINITY : INFINITY;
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return NAN;
  // [0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)? or \.[0-9]+([eE][-+]?[0-9]+)?
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, exp++;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(t.data() + (t.front() == '+' ? 1 : 0), t.data() + t.size(), v);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  (void)p;
  return v;
}

Value Resolve(std::string_view text) {
  if (IsNullText(text)) return Value();
  if (auto b = YAMLBool(text)) return Value(*b);
  if (auto i = YAMLInt(text)) return Value(*i);
  if (auto f = YAMLFloat(text)) return Value(*f);
  return Value(std::string(text));
}

void CollectDiag(struct fy_diag*, void* user, const char* buf, size_t len) {
  auto* out = static_cast<std::string*>(user);
  if (out->empty()) out->assign(buf, len);
}

// "<memory-...>:2:1: error: duplicate key" becomes "line 2, column 1: duplicate key".
std::string Tidy(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t end = s.find(">:");
  if (!s.starts_with("<") || end == std::string::npos) return s;
  std::string rest = s.substr(end + 2);
  size_t c1 = rest.find(':');
  size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
  if (c2 == std::string::npos) return rest;
  std::string msg = rest.substr(c2 + 1);
  if (msg.starts_with(" error: ")) msg = msg.substr(8);
  return "line " + rest.substr(0, c1) + ", column " + rest.substr(c1 + 1, c2 - c1 - 1) + ": " + msg;
}

Result<Value> ScalarValue(struct fy_node* n) {
  if (fy_node_is_alias(n)) return Fail(NewError("aliases are not allowed here"));
  if (fy_node_is_sequence(n)) return Value::Collection(Value::Kind::Sequence);
  if (fy_node_is_mapping(n)) return Value::Collection(Value::Kind::Mapping);
  size_t len = 0;
  const char* text = fy_node_get_scalar(n, &len);
  std::string_view t(text ? text : "", text ? len : 0);
  size_t tagLen = 0;
  const char* tag = fy_node_get_tag(n, &tagLen);
  std::string_view tg(tag ? tag : "", tag ? tagLen : 0);
  if (tg == "!!str" || tg == "tag:yaml.org,2002:str") return Value(std::string(t));
  if (fy_node_get_style(n) != FYNS_PLAIN) return Value(std::string(t));
  Value v = Resolve(t);
  v.s = std::string(t);
  return v;
}

}  // namespace

Result<Entries> DecodeFlatYAML(std::string_view bytes) {
  std::string diagText;
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = CollectDiag;
  dcfg.user = &diagText;
  dcfg.colorize = false;
  dcfg.show_source = false;
  dcfg.show_position = true;
  dcfg.show_type = false;
  dcfg.show_module = false;
  std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(fy_diag_create(&dcfg), fy_diag_destroy);
  if (!diag) return Fail(NewError("yaml: cannot set up the parser"));
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, void (*)(fy_parser*)> parser(fy_parser_create(&cfg), fy_parser_destroy);
  if (!parser || fy_parser_set_string(parser.get(), bytes.data(), bytes.size()) != 0) {
    return Fail(NewError("yaml: cannot set up the parser"));
  }
  auto destroyDoc = [&](fy_document* d) { fy_parse_document_destroy(parser.get(), d); };
  std::unique_ptr<fy_document, decltype(destroyDoc)> doc(fy_parse_load_document(parser.get()), destroyDoc);
  if (!doc) {
    if (fy_parser_get_stream_error(parser.get())) {
      return Fail(Errorf("yaml: %s", diagText.empty() ? std::string("invalid document") : Tidy(diagText)));
    }
    return Entries{};  // no document: an empty file
  }
  struct fy_node* root = fy_document_root(doc.get());
  Entries out;
  if (root == nullptr) return out;
  if (fy_node_is_scalar(root) && !fy_node_is_alias(root)) {
    auto v = ScalarValue(root);
    if (v && v->IsNull()) return out;
  }
  if (!fy_node_is_mapping(root)) return Fail(NewError("yaml: the document is not a mapping"));
  void* iter = nullptr;
  while (struct fy_node_pair* pair = fy_node_mapping_iterate(root, &iter)) {
    struct fy_node* k = fy_node_pair_key(pair);
    struct fy_node* v = fy_node_pair_value(pair);
    if (k == nullptr || !fy_node_is_scalar(k) || fy_node_is_alias(k)) {
      return Fail(NewError("yaml: a key is not a scalar"));
    }
    size_t len = 0;
    const char* kt = fy_node_get_scalar(k, &len);
    std::string key(kt ? kt : "", kt ? len : 0);
    Value val;
    if (v != nullptr) {
      auto got = ScalarValue(v);
      if (!got) {
        return Fail(Errorf("yaml: key %q: %w", key, got.error()));
      }
      val = std::move(*got);
    }
    out.emplace_back(std::move(key), std::move(val));
  }
  return out;
}

std::string YAMLScalar(std::string_view t) {
  bool plain = !t.empty() && Resolve(t).kind == Value::Kind::String;
  if (plain) {
    static const std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` \t";
    static const std::string_view kOld[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                            "on", "On", "ON", "off", "Off", "OFF"};
    if (kIndicators.find(t.front()) != std::string_view::npos) plain = false;
    if (t.back() == ' ' || t.back() == ':' || t.back() == '\t') plain = false;
    if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos) plain = false;
    for (auto o : kOld) {
      if (t == o) plain = false;
    }
    for (unsigned char c : t) {
      if (c < 0x20 || c == 0x7f) plain = false;
    }
  }
  if (plain) return std::string(t);
  std::string out = "\"";
  for (unsigned char c : t) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += Sprintf("\\x%02x", static_cast<unsigned>(c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string EncodeFlatYAML(const Entries& entries) {
  if (entries.empty()) return "{}\n";
  std::string out;
  for (const auto& [k, v] : entries) {
    out += YAMLScalar(k);
    out += ": ";
    switch (v.kind) {
      case Value::Kind::String:
        out += YAMLScalar(v.s);
        break;
      case Value::Kind::Null:
      case Value::Kind::Sequence:
      case Value::Kind::Mapping:
        out += "null";
        break;
      default:
        out += v.ToString();
    }
    out += "\n";
  }
  return out;
}

}  // namespace qox::config
