#include "pkg/types/metadata/data_connector_link.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/json/json.h"
#include "pkg/json/key_index.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/value_json.h"

namespace qox::metadata {

bool SnapshotsEqual(const SchemaAndCapabilitiesV01& a, const SchemaAndCapabilitiesV01& b) {
  return types::Equal(a, b);
}

namespace {

constexpr std::string_view kOpaqueName = "map[string]interface {}";

// Mappings from this many entries up are looked up through a key index.
constexpr size_t kIndexFrom = 16;

// Whether the double d holds exactly the integer i (or u).
bool FloatIsInt(double d, int64_t i) {
  if (!std::isfinite(d) || std::trunc(d) != d || d < -0x1p63 || d >= 0x1p63) return false;
  return static_cast<int64_t>(d) == i;
}
bool FloatIsUint(double d, uint64_t u) {
  if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 0x1p64) return false;
  return static_cast<uint64_t>(d) == u;
}

bool NumbersEqual(const types::Value& a, const types::Value& b) {
  using K = types::Value::Kind;
  K ka = a.GetKind(), kb = b.GetKind();
  if (ka == K::Int && kb == K::Int) return *a.AsInt() == *b.AsInt();
  if (ka == K::Uint && kb == K::Uint) return *a.AsUint() == *b.AsUint();
  if (ka == K::Float && kb == K::Float) return *a.AsFloat() == *b.AsFloat();
  if (ka == K::Float) return kb == K::Int ? FloatIsInt(*a.AsFloat(), *b.AsInt()) : FloatIsUint(*a.AsFloat(), *b.AsUint());
  if (kb == K::Float) return NumbersEqual(b, a);
  return false;  // Int and Uint never hold the same value
}

bool IsNumber(const types::Value& v) {
  auto k = v.GetKind();
  return k == types::Value::Kind::Int || k == types::Value::Kind::Uint || k == types::Value::Kind::Float;
}

bool SameValue(const types::Value& a, const types::Value& b);

// The text under which a free-form key is looked up: keys that SameValue
// holds equal always get the same text, so the text gathers the candidates
// and SameValue then decides among them. A text key is itself; a number of
// an integral value is that integer in decimal, so that 2, 2.0 and an
// unsigned 2 meet; another float is its bits; a list is its items' texts; a
// mapping only its size (two mappings with repeated keys can be equal with
// different entries).
void AppendKeyText(const types::Value& k, std::string& out) {
  using K = types::Value::Kind;
  switch (k.GetKind()) {
    case K::String: out += 's', out += *k.AsString(); return;
    case K::Int: out += 'i', out += std::to_string(*k.AsInt()); return;
    case K::Uint: out += 'i', out += std::to_string(*k.AsUint()); return;
    case K::Float: {
      double d = *k.AsFloat();
      if (std::isfinite(d) && std::trunc(d) == d && d >= -0x1p63 && d < 0x1p64) {
        out += 'i';
        out += d < 0x1p63 ? std::to_string(static_cast<int64_t>(d)) : std::to_string(static_cast<uint64_t>(d));
        return;
      }
      char bits[sizeof d];
      std::memcpy(bits, &d, sizeof d);
      out += 'f', out.append(bits, sizeof bits);
      return;
    }
    case K::Bool: out += *k.AsBool() ? "b1" : "b0"; return;
    case K::Null: out += 'n'; return;
    case K::List: {
      out += 'l', out += std::to_string(k.AsList()->size());
      std::string item;
      for (const auto& e : *k.AsList()) {
        item.clear();
        AppendKeyText(e, item);
        out += ':', out += std::to_string(item.size()), out += ':', out += item;
      }
      return;
    }
    case K::Map: out += 'm', out += std::to_string(k.AsMap()->size()); return;
  }
}

// The entries of a mapping by key, for finding the first entry whose key
// SameValue holds equal to a given one, in time independent of the
// mapping's size: entries are grouped by key text (AppendKeyText) in a
// KeyIndex (hashed under the process's own key: keys come from connectors),
// each group listing its entries in order.
class EntriesByKey {
 public:
  explicit EntriesByKey(const types::Value::Map& m) : m_(m), next_(m.size(), kNone) {
    index_.Build(&texts_, 0);
    std::vector<size_t> last;  // of each group, its last entry so far
    std::string text;
    for (size_t i = 0; i < m.size(); ++i) {
      text.clear();
      AppendKeyText(m[i].first, text);
      size_t g = index_.Lookup(&texts_, text);
      if (g == json::KeyIndex::npos) {
        texts_.push_back(text);
        index_.Append(&texts_);
        first_.push_back(i);
        last.push_back(i);
      } else {
        next_[last[g]] = i;
        last[g] = i;
      }
    }
  }

  const types::Value* Find(const types::Value& key) const {
    std::string text;
    AppendKeyText(key, text);
    size_t g = index_.Lookup(&texts_, text);
    if (g == json::KeyIndex::npos) return nullptr;
    for (size_t i = first_[g]; i != kNone; i = next_[i])
      if (SameValue(key, m_[i].first)) return &m_[i].second;
    return nullptr;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static std::string_view TextAt(const void* texts, size_t i) {
    return (*static_cast<const std::vector<std::string>*>(texts))[i];
  }

  const types::Value::Map& m_;
  std::vector<std::string> texts_;  // each group's key text, in order of first use
  std::vector<size_t> first_;       // each group's first entry
  std::vector<size_t> next_;        // each entry's next one in its group, or kNone
  json::KeyIndex index_{&TextAt};   // over texts_
};

// The value of the first entry of m whose key SameValue holds equal to key.
const types::Value* FirstWithKey(const types::Value::Map& m, const types::Value& key) {
  for (const auto& [k, v] : m)
    if (SameValue(key, k)) return &v;
  return nullptr;
}

// Mappings compare by their entries, whatever their order: each entry of a
// must have the value of the first entry of b with an equal key (so with
// repeated keys, b's later ones are never looked at). A small b is scanned,
// a larger one looked up by key.
bool SameMap(const types::Value::Map& a, const types::Value::Map& b) {
  if (a.size() != b.size()) return false;
  std::optional<EntriesByKey> byKey;
  if (b.size() >= kIndexFrom && json::KeyIndex::Fits(b.size())) byKey.emplace(b);
  for (const auto& [k, v] : a) {
    const types::Value* other = byKey ? byKey->Find(k) : FirstWithKey(b, k);
    if (!other || !SameValue(v, *other)) return false;
  }
  return true;
}

bool SameValue(const types::Value& a, const types::Value& b) {
  if (IsNumber(a) && IsNumber(b)) return NumbersEqual(a, b);
  if (a.GetKind() != b.GetKind()) return false;
  if (const auto* l = a.AsList()) {
    const auto* o = b.AsList();
    if (l->size() != o->size()) return false;
    for (size_t i = 0; i < l->size(); ++i)
      if (!SameValue((*l)[i], (*o)[i])) return false;
    return true;
  }
  if (const auto* m = a.AsMap()) return SameMap(*m, *b.AsMap());
  return a == b;
}

EnvironmentValue FromEnv(std::string name) {
  EnvironmentValue v;
  v.ValueFromEnv = types::SrcInfoPtr(std::move(name));
  return v;
}

// The key of an entry of a mapping whose keys are all text.
std::string_view KeyOfEntry(const void* entries, size_t i) {
  return *(*static_cast<const types::Value::Map*>(entries))[i].first.AsString();
}

}  // namespace

void OpaqueObject::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  if (n.Kind != yaml::NodeKind::Mapping)
    return r.Mismatch(n, "cannot unmarshal " + types::detail::Describe(n) + " into " + std::string(kOpaqueName));
  types::detail::CheckDuplicateKeys(n, r);
  types::Value::Map m;
  // Where each key sits in m: a key given again replaces the value in place.
  json::KeyIndex index(&KeyOfEntry);
  index.Build(&m, 0);
  for (size_t i = 0; i + 1 < n.Content.size() && !r.Stopped(); i += 2) {
    const yaml::Node& k = n.Content[i].Deref();
    if (k.Kind != yaml::NodeKind::Scalar) {
      r.Mismatch(k, "cannot unmarshal " + types::detail::Describe(k) + " into string");
      continue;
    }
    types::Value v;
    types::detail::ReadValueYAML(n.Content[i + 1], v, r);
    // A null key ("~", "null" or none) is the empty text, as in every other
    // mapping with text keys: the writer may give it back in another form.
    std::string key = k.IsNull() ? std::string() : k.Value;
    if (size_t at = index.Lookup(&m, key); at != json::KeyIndex::npos) {
      m[at].second = std::move(v);
    } else {
      m.emplace_back(types::Value(std::move(key)), std::move(v));
      index.Append(&m);
    }
  }
  Object = std::move(m);
}

Err OpaqueObject::WriteYAML(yaml::Node& out) const {
  out = types::detail::WriteValueYAML(Object);
  return nullptr;
}

Err OpaqueObject::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  if (!d.is_object()) return r.TypeMismatch(d, kOpaqueName);
  Object = types::ValueOfJSON(d, types::JSONNumbers::Exact);
  return nullptr;
}

Err OpaqueObject::WriteJSON(json::Dom& out) const { return types::detail::WriteValueJSON(Object, out); }

bool OpaqueObject::operator==(const OpaqueObject& o) const { return SameValue(Object, o.Object); }

ConnectorEnvVarNames ConnectorEnvVars(std::string_view linkName, std::string_view subgraphName) {
  std::string sub = strutil::UpperUnicode(subgraphName), link = strutil::UpperUnicode(linkName);
  return {
      .ReadURL = Sprintf("%s_%s_READ_URL", sub, link),
      .WriteURL = Sprintf("%s_%s_WRITE_URL", sub, link),
      .AuthorizationHeader = Sprintf("%s_%s_AUTHORIZATION_HEADER", sub, link),
  };
}

DataConnectorLink NewDataConnectorLink(std::string_view linkName, std::string_view subgraphName,
                                       const types::List<DataConnectorArgumentPreset>& presets) {
  ConnectorEnvVarNames env = ConnectorEnvVars(linkName, subgraphName);

  DataConnectorLinkV1 def;
  def.Name.Val = std::string(linkName);
  metadata::ReadWriteUrls urls;
  urls.Read.Val = FromEnv(env.ReadURL);
  urls.Write.Val = FromEnv(env.WriteURL);
  def.URL.Val.ReadWriteUrls = types::SrcInfoPtr(std::move(urls));
  types::Map<EnvironmentValue> headers;
  headers.Set("Authorization", FromEnv(env.AuthorizationHeader));
  def.Headers = types::SrcInfoPtr(std::move(headers));
  // The empty snapshot, its maps and lists set and empty: what the file
  // holds ({} and []) is what the document holds.
  SchemaResponse& schema = def.Schema.Val.Schema.Val;
  def.Schema.Val.Version.Val = std::string(kSnapshotVersion);
  schema.ScalarTypes.Val.Entries.emplace();
  schema.ObjectTypes.Val.Entries.emplace();
  schema.Collections.Val.Items.emplace();
  schema.Functions.Val.Items.emplace();
  schema.Procedures.Val.Items.emplace();
  if (!presets.empty()) def.ArgumentPresets = types::SrcInfoPtr(presets);

  DataConnectorLink link;
  link.Kind.Val = "DataConnectorLink";
  link.Version.Val = "v1";
  link.Definition.Val = std::move(def);
  return link;
}

}  // namespace qox::metadata

QOX_METADATA_DATA_CONNECTOR_LINK_RECORDS(QOX_INSTANTIATE_YAML_CODEC)
