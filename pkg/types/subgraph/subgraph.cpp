/*
 * Gives EnvMapping its mapping and its YAML and JSON codecs by reusing those of the plain map it
 * derives from, and builds new subgraph documents and writes them out as YAML. The codecs of every
 * subgraph record are compiled here, at the end.
 */
#include "pkg/types/subgraph/subgraph.h"

#include "pkg/fsutil/staged.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/yaml.h"

namespace qox::types::subgraph {

using Base = types::Map<EnvSource>;

std::map<std::string, std::string> EnvMapping::GetMapping() const {
  std::map<std::string, std::string> out;
  // When a target appears twice, the later entry's source wins, since each assignment overwrites
  // the earlier one.
  for (const auto& [target, source] : *this) out[target] = source.FromEnv.Val;
  return out;
}

void EnvMapping::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  types::Codec<Base>::ReadYAML(n, *this, r);
}
Err EnvMapping::WriteYAML(yaml::Node& out) const { return types::Codec<Base>::WriteYAML(*this, out); }
Err EnvMapping::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  return types::Codec<Base>::ReadJSON(d, *this, r);
}
Err EnvMapping::WriteJSON(json::Dom& out) const { return types::Codec<Base>::WriteJSON(*this, out); }
bool EnvMapping::operator==(const EnvMapping& o) const {
  return types::Codec<Base>::Equal(*this, o);
}

std::map<std::string, std::string> Mapping(const types::Opt<EnvMapping>& m) {
  // A member that is absent and one present as null both yield an empty map.
  if (!m || !m->Val) return {};
  return m->Val->GetMapping();
}

Subgraph NewSubgraph(const std::string& name) {
  Subgraph s;
  s.Kind = types::SrcInfoVal(subgraph::Kind(kKind));
  s.Version = types::SrcInfoVal(subgraph::Version(kVersion));
  auto& def = s.Definition.Val;
  def.Name = types::SrcInfoVal(name);
  def.Generator.Val.RootPath = types::SrcInfoVal(std::string("."));
  def.IncludePaths = types::SrcInfoVal(types::List<std::string>::Of({"metadata"}));
  return s;
}

Err WriteSubgraph(const std::string& path, const types::SrcInfo<Subgraph>& doc) {
  auto text = types::MarshalYAML(doc);
  // A marshal failure returns before any file is written.
  if (!text) return text.error();
  return fsutil::WriteOrStage(path, *text, 0644);
}

}  // namespace qox::types::subgraph

QOX_TYPES_SUBGRAPH_RECORDS(QOX_INSTANTIATE_CODEC)
