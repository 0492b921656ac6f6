#include "pkg/types/metadata/data_connector_link.h"

#include <cmath>
#include <cstdint>

#include "pkg/json/json.h"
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

// Mappings compare by their entries, whatever their order.
bool SameMap(const types::Value::Map& a, const types::Value::Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const types::Value* other = nullptr;
    for (const auto& [bk, bv] : b)
      if (SameValue(k, bk)) {
        other = &bv;
        break;
      }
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

}  // namespace

void OpaqueObject::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  if (n.Kind != yaml::NodeKind::Mapping)
    return r.Mismatch(n, "cannot unmarshal " + types::detail::Describe(n) + " into " + std::string(kOpaqueName));
  types::detail::CheckDuplicateKeys(n, r);
  types::Value::Map m;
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
    bool replaced = false;
    for (auto& [ek, ev] : m)
      if (*ek.AsString() == key) ev = std::move(v), replaced = true;
    if (!replaced) m.emplace_back(types::Value(std::move(key)), std::move(v));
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
