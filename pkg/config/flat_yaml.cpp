// The flat YAML codec of configuration files, over the program's YAML layer.
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "pkg/config/store.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/yaml/node.h"

namespace qox::config {

namespace {

std::optional<int64_t> IntOf(std::string_view text) {
  std::string t;
  for (char c : text) {
    if (c != '_') t.push_back(c);
  }
  bool neg = !t.empty() && t[0] == '-';
  size_t at = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  int base = 10;
  if (t.size() > at + 2 && t[at] == '0') {
    char p = t[at + 1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) at += 2;
  }
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(t.data() + at, t.data() + t.size(), u, base);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  if (neg) {
    if (u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - u);
  }
  if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(u);
}

Value ValueOf(const yaml::Node& node) {
  const yaml::Node& n = node.Deref();
  Value v;
  switch (n.Kind) {
    case yaml::NodeKind::Sequence:
      v = Value::Collection(Value::Kind::Sequence);
      break;
    case yaml::NodeKind::Mapping:
      v = Value::Collection(Value::Kind::Mapping);
      break;
    default:
      switch (n.Resolve()) {
        case yaml::ScalarType::Null:
          break;
        case yaml::ScalarType::Bool:
          v = Value(n.Value == "true" || n.Value == "True" || n.Value == "TRUE");
          break;
        case yaml::ScalarType::Int:
          if (auto i = IntOf(n.Value)) {
            v = Value(*i);
          } else {
            v = Value(n.Value);  // out of range: kept as its text
          }
          break;
        case yaml::ScalarType::Float: {
          std::string t = n.Value;
          if (t.ends_with("inf") || t.ends_with("Inf") || t.ends_with("INF")) {
            v = Value(t[0] == '-' ? -HUGE_VAL : HUGE_VAL);
          } else if (t.ends_with("nan") || t.ends_with("NaN") || t.ends_with("NAN")) {
            v = Value(std::nan(""));
          } else {
            std::erase(t, '_');
            v = Value(std::strtod(t.c_str(), nullptr));
          }
          break;
        }
        default:
          v = Value(n.Value);
      }
      v.s = n.Value;
  }
  v.line = node.Line;
  return v;
}

}  // namespace

Result<Entries> DecodeFlatYAML(std::string_view bytes) {
  auto root = yaml::ParseDocument(bytes);
  if (!root) {
    if (root.error() == yaml::ErrEOF()) return Entries{};  // an empty file
    return Fail(root.error());
  }
  const yaml::Node& r = root->Deref();
  Entries out;
  if (r.IsNull()) return out;
  if (r.Kind != yaml::NodeKind::Mapping) {
    return Fail(Errorf("yaml: line %d: cannot unmarshal %s into a map of settings", root->Line, r.ShortTag()));
  }
  std::unordered_map<std::string_view, int> seen;  // key: line of its first entry
  seen.reserve(r.Content.size() / 2);
  out.reserve(r.Content.size() / 2);
  for (size_t i = 0; i + 1 < r.Content.size(); i += 2) {
    const yaml::Node& k = r.Content[i].Deref();
    if (k.Kind != yaml::NodeKind::Scalar) {
      return Fail(Errorf("yaml: line %d: a key is not a scalar", r.Content[i].Line));
    }
    if (auto [it, fresh] = seen.emplace(k.Value, r.Content[i].Line); !fresh) {
      return Fail(Errorf("yaml: line %d: mapping key %q already defined at line %d", r.Content[i].Line, k.Value,
                         it->second));
    }
    out.emplace_back(k.Value, ValueOf(r.Content[i + 1]));
  }
  return out;
}

Result<std::string> YAMLScalar(std::string_view text) {
  auto out = yaml::Emit({yaml::Node::Scalar(std::string(text))});
  if (out && out->ends_with("\n")) out->pop_back();
  return out;
}

Result<std::string> EncodeFlatYAML(const Entries& entries) {
  std::vector<yaml::Node> kv;
  for (const auto& [k, v] : entries) {
    kv.push_back(yaml::Node::Scalar(k));
    switch (v.kind) {
      case Value::Kind::String:
        kv.push_back(yaml::Node::Scalar(v.s));
        break;
      case Value::Kind::Bool:
        kv.push_back(yaml::Node::Scalar(v.b ? "true" : "false", "!!bool"));
        break;
      case Value::Kind::Int:
        kv.push_back(yaml::Node::Scalar(std::to_string(v.i), "!!int"));
        break;
      case Value::Kind::Float:
        kv.push_back(yaml::Node::Scalar(yaml::FormatFloat(v.f), "!!float"));
        break;
      default:
        kv.push_back(yaml::Node::Null());
    }
  }
  return yaml::Emit({yaml::Node::Mapping(std::move(kv))});
}

}  // namespace qox::config
