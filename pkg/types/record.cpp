/*
 * Holds the type-erased machinery behind record types. YAMLReader and JSONReader collect errors,
 * generic Values convert between YAML nodes, JSON DOMs and JSON text, and scalar text is parsed
 * under YAML rules. Records are read, written, compared and walked by looping over a FieldTable
 * and calling each FieldEntry's ops on the member that f.Of locates. YAML reading collects type
 * mismatches and goes on, stopping only after Stop (as on excess depth), while the JSON functions
 * return the first error. Writers skip fields whose ops report them absent.
 */
#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "pkg/types/record.h"

#include "pkg/json/json.h"
#include "pkg/strutil/strutil.h"

namespace qox::types {

// Mismatches are collected with their line, and reading goes on, so one decode can report several.
void YAMLReader::Mismatch(const yaml::Node& at, std::string_view msg) {
  mismatches_.push_back(Sprintf("line %d: %s", at.Line, msg));
}

// A stop error wins over collected mismatches. With neither, the result is empty; otherwise all
// mismatches go into one TypeError.
Err YAMLReader::Result() const {
  if (stop_) return stop_;
  if (mismatches_.empty()) return nullptr;
  return Err(std::make_shared<yaml::TypeError>(mismatches_));
}

// Joins the reader's path with dots, so the path {"schema", "collections"} names field
// "schema.collections". An empty path uses the "value of type" wording instead.
Err JSONReader::TypeMismatch(const json::Dom& got, std::string_view want) const {
  std::string field;
  for (const auto& p : path) field += (field.empty() ? "" : ".") + p;
  if (field.empty()) return Errorf("json: cannot unmarshal %s into value of type %s", json::KindName(got), want);
  return Errorf("json: cannot unmarshal %s into field %q of type %s", json::KindName(got), field, want);
}

namespace detail {

// Demangles the type's name, falling back to the raw name when demangling fails; freeing the null
// result of a failed demangle is harmless.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : t.name();
  std::free(d);
  // Drop namespaces (but not inside template arguments).
  size_t cut = 0, depth = 0;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    else if (name[i] == '>') --depth;
    else if (depth == 0 && name[i] == ':' && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}

// Aliases are resolved first. A scalar value longer than 40 characters is cut to 37 plus "...", so
// the quoted text is at most 40.
std::string Describe(const yaml::Node& n) {
  const yaml::Node& d = n.Deref();
  if (d.Kind == yaml::NodeKind::Scalar) {
    std::string v = d.Value;
    if (v.size() > 40) v = v.substr(0, 37) + "...";
    return d.ShortTag() + " `" + v + "`";
  }
  return d.ShortTag();
}

// Folds only ASCII A–Z, adding 32 to reach the lower-case letter; other bytes must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool ParseInt(std::string_view s, int64_t& out) {
  auto i = strutil::ParseYamlInt(s);
  if (i) out = *i;
  return i.has_value();
}

// A negative sign is refused outright. The digits after any base prefix must be consumed entirely,
// and a value past 64 bits fails through from_chars.
bool ParseUint(std::string_view s, uint64_t& out) {
  const strutil::YamlDigits d = strutil::StripYamlSign(s);
  if (d.Negative) return false;
  std::string_view v = d.Text;
  const int base = strutil::TakeYamlBasePrefix(v);
  auto r = std::from_chars(v.data(), v.data() + v.size(), out, base);
  return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// The YAML infinity and NaN spellings are handled first, with the sign applied to infinity.
bool ParseFloat(std::string_view s, double& out) {
  const strutil::YamlDigits d = strutil::StripYamlSign(s);
  std::string_view v = d.Text;
  const bool neg = d.Negative;
  if (v == ".inf" || v == ".Inf" || v == ".INF") return out = neg ? -INFINITY : INFINITY, true;
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return out = NAN, true;
  int64_t i = 0;
  // The integer form is tried on the signed text first, so "-5" gives exactly -5.0.
  if (ParseInt(s, i)) return out = static_cast<double>(i), true;
  // from_chars sees only the unsigned digits, so the sign is applied afterwards. Overflow and
  // trailing characters both give false.
  auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  if (r.ec == std::errc::result_out_of_range) return false;
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
  if (neg) out = -out;
  return true;
}

// Keys are compared by their scalar text, with non-scalar keys skipped. A repeat is reported at
// its own node together with the line of the first occurrence.
void CheckDuplicateKeys(const yaml::Node& map, YAMLReader& r) {
  std::map<std::string, int> seen;
  for (size_t i = 0; i < map.Content.size(); i += 2) {
    const yaml::Node& k = map.Content[i].Deref();
    if (k.Kind != yaml::NodeKind::Scalar) continue;
    auto [it, fresh] = seen.emplace(k.Value, map.Content[i].Line);
    if (!fresh)
      r.Mismatch(map.Content[i], Sprintf("mapping key %q already defined at line %d", k.Value, it->second));
  }
}

// The depth counter is raised on entry and lowered before every return after that. The stopped
// check comes before the increment, so no decrement is owed there.
void ReadValueYAML(const yaml::Node& in, Value& out, YAMLReader& r) {
  const yaml::Node& n = in.Deref();
  if (r.Stopped()) return;
  // Past kMaxDepth the reader is stopped, which ends this call and every later one.
  if (++r.depth > YAMLReader::kMaxDepth) {
    r.Stop(Errorf("yaml: line %d: exceeded max depth of %d", n.Line, YAMLReader::kMaxDepth));
    --r.depth;
    return;
  }
  switch (n.Kind) {
    case yaml::NodeKind::Scalar: {
      switch (n.Resolve()) {
        case yaml::ScalarType::Null: out = Value(); break;
        case yaml::ScalarType::Bool: {
          if (auto b = strutil::ParseYamlBool(n.Value)) out = *b;
          else r.Mismatch(n, "cannot unmarshal " + Describe(n) + " into bool");
          break;
        }
        // Tries int64, then uint64 for values above the int64 range, then double for numbers
        // beyond 64 bits.
        case yaml::ScalarType::Int: {
          int64_t i = 0;
          double d = 0;
          uint64_t u = 0;
          if (ParseInt(n.Value, i)) out = i;
          else if (ParseUint(n.Value, u)) out = u;
          else if (ParseFloat(n.Value, d)) out = d;  // beyond 64 bits
          else r.Mismatch(n, "cannot unmarshal " + Describe(n) + " into int64");
          break;
        }
        case yaml::ScalarType::Float: {
          double d = 0;
          if (ParseFloat(n.Value, d)) out = d;
          else r.Mismatch(n, "cannot unmarshal " + Describe(n) + " into float64");
          break;
        }
        // Timestamps are kept as their text.
        case yaml::ScalarType::Timestamp:
        case yaml::ScalarType::String: out = n.Value; break;
      }
      break;
    }
    case yaml::NodeKind::Sequence: {
      Value::List l;
      l.reserve(n.Content.size());
      for (const auto& item : n.Content) {
        l.emplace_back();
        ReadValueYAML(item, l.back(), r);
      }
      out = std::move(l);
      break;
    }
    case yaml::NodeKind::Mapping: {
      // Duplicate keys are reported, but every entry is still kept, since Value::Map is a list of
      // pairs. A trailing key without a value is skipped by the loop bound.
      CheckDuplicateKeys(n, r);
      Value::Map m;
      for (size_t i = 0; i + 1 < n.Content.size(); i += 2) {
        Value k, v;
        ReadValueYAML(n.Content[i], k, r);
        ReadValueYAML(n.Content[i + 1], v, r);
        m.emplace_back(std::move(k), std::move(v));
      }
      out = std::move(m);
      break;
    }
    case yaml::NodeKind::Alias: break;  // unreachable after Deref
  }
  --r.depth;
}

// Kinds must match first. Lists compare in order. Maps compare regardless of order: sizes must
// agree, and each key is looked up linearly in the other map.
bool EqualValue(const Value& a, const Value& b) {
  if (a.GetKind() != b.GetKind()) return false;
  if (const Value::List* l = a.AsList()) {
    const Value::List& o = *b.AsList();
    if (l->size() != o.size()) return false;
    for (size_t i = 0; i < l->size(); ++i)
      if (!EqualValue((*l)[i], o[i])) return false;
    return true;
  }
  if (const Value::Map* m = a.AsMap()) {
    const Value::Map& o = *b.AsMap();
    if (m->size() != o.size()) return false;
    for (const auto& [k, v] : *m) {
      auto it = std::find_if(o.begin(), o.end(), [&](const auto& e) { return EqualValue(e.first, k); });
      if (it == o.end() || !EqualValue(v, it->second)) return false;
    }
    return true;
  }
  return a == b;
}

namespace {
// Text used to order mapping keys; null, list and map keys give empty text.
std::string KeyText(const Value& k) {
  if (const std::string* s = k.AsString()) return *s;
  if (const int64_t* i = k.AsInt()) return std::to_string(*i);
  if (const uint64_t* u = k.AsUint()) return std::to_string(*u);
  if (const double* d = k.AsFloat()) return yaml::FormatFloat(*d);
  if (const bool* b = k.AsBool()) return *b ? "true" : "false";
  return {};
}
}  // namespace

// Numbers and booleans carry explicit tags, while strings are left untagged.
yaml::Node WriteValueYAML(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Null: return yaml::Node::Null();
    case Value::Kind::Bool: return yaml::Node::Scalar(*v.AsBool() ? "true" : "false", "!!bool");
    case Value::Kind::Int: return yaml::Node::Scalar(std::to_string(*v.AsInt()), "!!int");
    case Value::Kind::Uint: return yaml::Node::Scalar(std::to_string(*v.AsUint()), "!!int");
    case Value::Kind::Float: return yaml::Node::Scalar(yaml::FormatFloat(*v.AsFloat()), "!!float");
    case Value::Kind::String: return yaml::Node::Scalar(*v.AsString());
    case Value::Kind::List: {
      yaml::Node n = yaml::Node::Sequence();
      for (const auto& e : *v.AsList()) n.Content.push_back(WriteValueYAML(e));
      return n;
    }
    case Value::Kind::Map: {
      std::vector<const std::pair<Value, Value>*> sorted;
      for (const auto& e : *v.AsMap()) sorted.push_back(&e);
      // Sorted by NaturalLess on the key text. The sort is stable, so keys with equal text keep
      // their original order.
      std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
        return yaml::NaturalLess(KeyText(a->first), KeyText(b->first));
      });
      yaml::Node n = yaml::Node::Mapping();
      for (auto* e : sorted) {
        n.Content.push_back(WriteValueYAML(e->first));
        n.Content.push_back(WriteValueYAML(e->second));
      }
      return n;
    }
  }
  return yaml::Node::Null();
}

namespace {

using Entry = std::pair<Value, Value>;

// A mapping's entries as JSON writes them: text keys only, in byte order, the
// last of equal keys standing.
Result<std::vector<const Entry*>> JSONEntries(const Value::Map& m) {
  std::vector<const Entry*> sorted;
  for (const auto& e : m) {
    if (!e.first.AsString()) return Fail(NewError("json: unsupported type: map with non-text keys"));
    sorted.push_back(&e);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return *a->first.AsString() < *b->first.AsString(); });
  std::vector<const Entry*> entries;
  // After the stable sort, equal keys sit together in input order, and only the last of each run
  // is kept. For example, a=1, b=2, a=3 sorts to a=1, a=3, b=2 and keeps a=3 and b=2.
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && *sorted[i + 1]->first.AsString() == *sorted[i]->first.AsString()) continue;
    entries.push_back(sorted[i]);
  }
  return entries;
}

}  // namespace

// Builds a DOM with the entries of JSONEntries and returns at the first error, such as a map with
// a non-text key.
Err WriteValueJSON(const Value& v, json::Dom& out) {
  switch (v.GetKind()) {
    case Value::Kind::Null: out = nullptr; return nullptr;
    case Value::Kind::Bool: out = *v.AsBool(); return nullptr;
    case Value::Kind::Int: out = *v.AsInt(); return nullptr;
    case Value::Kind::Uint: out = *v.AsUint(); return nullptr;
    case Value::Kind::Float: out = *v.AsFloat(); return nullptr;
    case Value::Kind::String: out = *v.AsString(); return nullptr;
    case Value::Kind::List: {
      out = json::Dom::array();
      for (const auto& e : *v.AsList()) {
        json::Dom d;
        if (Err err = WriteValueJSON(e, d)) return err;
        out.push_back(std::move(d));
      }
      return nullptr;
    }
    case Value::Kind::Map: {
      auto entries = JSONEntries(*v.AsMap());
      if (!entries) return entries.error();
      out = json::Dom::object();
      for (auto* e : *entries) {
        json::Dom d;
        if (Err err = WriteValueJSON(e->second, d)) return err;
        out[*e->first.AsString()] = std::move(d);
      }
      return nullptr;
    }
  }
  return nullptr;
}

// Appends the same JSON as text, without a DOM. A float fails when json::FormatNumber refuses it,
// and a map fails on a non-text key.
Err AppendValueJSON(const Value& v, std::string& out) {
  switch (v.GetKind()) {
    case Value::Kind::Null: out += "null"; return nullptr;
    case Value::Kind::Bool: out += *v.AsBool() ? "true" : "false"; return nullptr;
    case Value::Kind::Int: out += std::to_string(*v.AsInt()); return nullptr;
    case Value::Kind::Uint: out += std::to_string(*v.AsUint()); return nullptr;
    case Value::Kind::Float: {
      auto s = json::FormatNumber(*v.AsFloat());
      if (!s) return s.error();
      out += *s;
      return nullptr;
    }
    case Value::Kind::String: json::AppendString(out, *v.AsString()); return nullptr;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : *v.AsList()) {
        if (!first) out += ',';
        first = false;
        if (Err err = AppendValueJSON(e, out)) return err;
      }
      out += ']';
      return nullptr;
    }
    case Value::Kind::Map: {
      auto entries = JSONEntries(*v.AsMap());
      if (!entries) return entries.error();
      out += '{';
      bool first = true;
      for (auto* e : *entries) {
        if (!first) out += ',';
        first = false;
        json::AppendString(out, *e->first.AsString());
        out += ':';
        if (Err err = AppendValueJSON(e->second, out)) return err;
      }
      out += '}';
      return nullptr;
    }
  }
  return nullptr;
}


// ---- the record loops over field tables (record.h) ----

void ReadRecordYAML(FieldTable fields, const std::type_info& type, const yaml::Node& n, void* out, YAMLReader& r) {
  // A non-mapping gives a mismatch naming the record type and leaves the record unchanged.
  if (n.Kind != yaml::NodeKind::Mapping) return r.Mismatch(n, "cannot unmarshal " + Describe(n) + " into " + TypeName(type));
  CheckDuplicateKeys(n, r);
  // Stops early once the reader has been stopped. Keys are matched exactly and linearly against
  // the field table.
  for (size_t i = 0; i + 1 < n.Content.size() && !r.Stopped(); i += 2) {
    const yaml::Node& key = n.Content[i];
    const yaml::Node& k = key.Deref();
    if (k.Kind != yaml::NodeKind::Scalar) continue;
    const yaml::Node& v = n.Content[i + 1];
    for (const FieldEntry& f : fields) {
      if (f.key != k.Value) continue;
      // A null value leaves an optional absent and a required one empty.
      if (!v.IsNull()) f.ops->readYAML(v, key, f.Of(out), r);
      break;
    }
    // Every value is marked done, whether a field decoded it or no field declared its key.
    r.Done(v);  // decoded, or undeclared and dropped
  }
}

// Fields come out in table order, absent ones are skipped, and the first write error is returned.
Err WriteRecordYAML(FieldTable fields, const void* v, yaml::Node& out) {
  out = yaml::Node::Mapping();
  for (const FieldEntry& f : fields) {
    const void* m = f.Of(v);
    if (!f.ops->present(m)) continue;
    yaml::Node val;
    if (Err err = f.ops->writeYAML(m, val)) return err;
    out.Content.push_back(yaml::Node::Scalar(std::string(f.key)));
    out.Content.push_back(std::move(val));
  }
  return nullptr;
}

// An exact key match wins; only then is an ASCII case-insensitive match tried, taking the first in
// table order.
const FieldEntry* FieldOfJSONKey(FieldTable fields, std::string_view key) {
  for (const FieldEntry& f : fields)
    if (f.key == key) return &f;
  for (const FieldEntry& f : fields)
    if (EqualFoldAscii(f.key, key)) return &f;
  return nullptr;
}

// Non-objects give a type mismatch naming the record type. The field key is pushed onto the path
// for error messages and popped afterwards. The first error stops the member loop, and only
// members read without error are marked done.
Err ReadRecordJSON(FieldTable fields, const std::type_info& type, const json::Dom& d, void* out, JSONReader& r) {
  if (!json::IsObject(d)) return r.TypeMismatch(d, TypeName(type));
  return json::ForEachMember(d, [&](const std::string& k, const json::Dom& v) -> Err {
    Err err;
    if (const FieldEntry* f = FieldOfJSONKey(fields, k)) {
      r.path.emplace_back(f->key);
      err = f->ops->readJSON(v, f->Of(out), r);
      r.path.pop_back();
    }
    if (!err) r.Done(v);  // decoded, or undeclared and ignored
    return err;
  });
}

// Sets each present field through json::SetMember, in table order, returning the first write
// error.
Err WriteRecordJSON(FieldTable fields, const void* v, json::Dom& out) {
  json::SetObject(out);
  for (const FieldEntry& f : fields) {
    const void* m = f.Of(v);
    if (!f.ops->present(m)) continue;
    if (Err err = json::SetMember(out, std::string(f.key), [&](json::Dom& val) { return f.ops->writeJSON(m, val); }))
      return err;
  }
  return nullptr;
}

// Appends the record's JSON text directly, with present fields in table order separated by commas.
Err AppendRecordJSON(FieldTable fields, const void* v, std::string& out) {
  out += '{';
  bool first = true;
  for (const FieldEntry& f : fields) {
    const void* m = f.Of(v);
    if (!f.ops->present(m)) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.key;  // record keys are plain names
    out += "\":";
    if (Err err = f.ops->appendJSON(m, out)) return err;
  }
  out += '}';
  return nullptr;
}

// Every field is compared through its ops, absent ones included, and the first difference gives
// false.
bool EqualRecords(FieldTable fields, const void* a, const void* b) {
  for (const FieldEntry& f : fields)
    if (!f.ops->equal(f.Of(a), f.Of(b))) return false;
  return true;
}

// A record cannot be indexed, so an index step fails in strict mode and is ignored otherwise.
void WalkRecordFields(FieldTable fields, const std::type_info& type, const void* v, Walker& w) {
  const PathStep& s = w.Step();
  if (s.Index) {
    if (w.Strict()) w.Fail(Sprintf("index %d given for %s", *s.Index, TypeName(type)));
    return;
  }
  bool done = false;
  for (const FieldEntry& f : fields) {
    // A step's key selects the first field whose key starts with it, so "def" selects
    // "definition".
    if (!f.key.starts_with(s.Key)) continue;
    done = true;
    const void* m = f.Of(v);
    if (!f.ops->present(m)) {
      if (w.Strict()) w.Fail(Sprintf("%s has no %q", TypeName(type), f.key));
    } else if (f.ops->walk) {
      // The walk descends only into a present field that has a walk op, after moving to the next
      // step.
      ++w.i;
      f.ops->walk(m, w);
    }
    break;
  }
  // In strict mode an unmatched step is skipped with the record still current. Its position is
  // cleared, the resolved count is advanced, and the walk retries with the next step.
  if (!done && w.Strict()) {
    // Skipped: the record stays current, and a record has no position.
    ++w.i;
    w.result.Line.reset();
    w.result.Column.reset();
    w.result.Resolved = w.i;
    if (!w.Done()) WalkRecordFields(fields, type, v, w);
  }
}

}  // namespace detail
}  // namespace qox::types
