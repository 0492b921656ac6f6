// The flat YAML codec of configuration files, over the program's YAML layer.
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "pkg/config/store.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"
#include "pkg/yaml/node.h"

namespace qox::config {

namespace {

// The scalar's value as YAML resolves it.
types::Value ScalarOf(const yaml::Node& n) {
  // Decodes by the type the YAML layer resolves for the scalar. A bool text the strict parser
  // rejects becomes false rather than failing the file.
  switch (n.Resolve()) {
    case yaml::ScalarType::Null:
      return types::Value();
    case yaml::ScalarType::Bool:
      return strutil::ParseYamlBool(n.Value).value_or(false);
    case yaml::ScalarType::Int:
      if (auto i = strutil::ParseYamlInt(n.Value)) return *i;
      return n.Value;  // out of range: kept as its text
    case yaml::ScalarType::Float: {
      std::string t = n.Value;
      // Infinities are matched by suffix, so ".inf", "+.inf" and "-.inf" all land here; only a
      // leading '-' makes the result negative.
      if (t.ends_with("inf") || t.ends_with("Inf") || t.ends_with("INF")) return t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
      if (t.ends_with("nan") || t.ends_with("NaN") || t.ends_with("NAN")) return std::nan("");
      // strtod stops at an underscore, so "1_000.5" is reduced to "1000.5" first.
      std::erase(t, '_');
      return std::strtod(t.c_str(), nullptr);
    }
    // Strings and any other resolved type keep the text as written.
    default:
      return n.Value;
  }
}

// Collections keep only their kind, as an empty list or map with no text. The line comes from the
// node as it appears, before Deref.
Value ValueOf(const yaml::Node& node) {
  const yaml::Node& n = node.Deref();
  switch (n.Kind) {
    case yaml::NodeKind::Sequence:
      return Value(types::Value::List{}, "", node.Line);
    case yaml::NodeKind::Mapping:
      return Value(types::Value::Map{}, "", node.Line);
    default:
      return Value(ScalarOf(n), n.Value, node.Line);
  }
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
  // A document that parses to null, such as "~" or only a comment, also yields no entries.
  if (r.IsNull()) return out;
  if (r.Kind != yaml::NodeKind::Mapping) {
    return Fail(Errorf("yaml: line %d: cannot unmarshal %s into a map of settings", root->Line, r.ShortTag()));
  }
  std::unordered_map<std::string_view, int> seen;  // key: line of its first entry
  seen.reserve(r.Content.size() / 2);
  out.reserve(r.Content.size() / 2);
  // Content alternates key and value nodes; the i + 1 bound stops before a trailing key that has
  // no value node.
  for (size_t i = 0; i + 1 < r.Content.size(); i += 2) {
    const yaml::Node& k = r.Content[i].Deref();
    if (k.Kind != yaml::NodeKind::Scalar) {
      return Fail(Errorf("yaml: line %d: a key is not a scalar", r.Content[i].Line));
    }
    // The views stored in seen point into root, which lives until return. Hashing keeps each
    // duplicate check constant-time. Keys are compared as written, so "Pat" and "pat" both pass.
    if (auto [it, fresh] = seen.emplace(k.Value, r.Content[i].Line); !fresh) {
      return Fail(Errorf("yaml: line %d: mapping key %q already defined at line %d", r.Content[i].Line, k.Value,
                         it->second));
    }
    out.emplace_back(k.Value, ValueOf(r.Content[i + 1]));
  }
  return out;
}

// Emits a one-node document and drops the emitter's trailing newline, leaving only the scalar.
// Emit errors pass through unchanged.
Result<std::string> YAMLScalar(std::string_view text) {
  auto out = yaml::Emit({yaml::Node::Scalar(std::string(text))});
  if (out && out->ends_with("\n")) out->pop_back();
  return out;
}

// Strings go untagged, so the emitter chooses plain or quoted form; booleans and numbers carry an
// explicit tag. Null, list and map values all fall to the default and are written as null.
Result<std::string> EncodeFlatYAML(const Entries& entries) {
  std::vector<yaml::Node> kv;
  for (const auto& [k, v] : entries) {
    kv.push_back(yaml::Node::Scalar(k));
    switch (v.GetKind()) {
      case Value::Kind::String:
        kv.push_back(yaml::Node::Scalar(*v.Val.AsString()));
        break;
      case Value::Kind::Bool:
        kv.push_back(yaml::Node::Scalar(*v.Val.AsBool() ? "true" : "false", "!!bool"));
        break;
      case Value::Kind::Int:
      case Value::Kind::Uint:
        kv.push_back(yaml::Node::Scalar(v.ToString(), "!!int"));
        break;
      case Value::Kind::Float:
        kv.push_back(yaml::Node::Scalar(yaml::FormatFloat(*v.Val.AsFloat()), "!!float"));
        break;
      default:
        kv.push_back(yaml::Node::Null());
    }
  }
  return yaml::Emit({yaml::Node::Mapping(std::move(kv))});
}

}  // namespace qox::config
