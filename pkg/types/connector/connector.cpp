/*
 * Builds and writes connector documents. NewConnector fills a Connector with the fixed kind and
 * version, the hub package as its "namespace/name:version" source, context "." and, when given, a
 * subgraph and an env mapping. WriteConnector marshals a wrapped document to YAML and hands the
 * text to fsutil::WriteOrStage. The macro at the end compiles the codecs of the connector records
 * in this file.
 */
#include "pkg/types/connector/connector.h"

#include "pkg/fsutil/staged.h"
#include "pkg/printf/printf.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/yaml.h"

namespace qox::types::connector {

std::string HubConnector::String() const { return Sprintf("%s/%s:%s", Namespace, Name, Version); }

Connector NewConnector(const std::string& name, const std::optional<std::string>& subgraphName,
                       const HubConnector& source, const std::map<std::string, std::string>& envMapping) {
  Connector c;
  c.Kind = types::SrcInfoVal(connector::Kind(kKind));
  c.Version = types::SrcInfoVal(connector::Version(kVersion));
  auto& def = c.Definition.Val;
  def.Name = types::SrcInfoVal(name);
  if (subgraphName) def.Subgraph = types::SrcInfoPtr(*subgraphName);
  def.Source = types::SrcInfoVal(source.String());
  def.Context = types::SrcInfoVal(std::string("."));
  // An empty mapping leaves EnvMapping unset rather than set to an empty map.
  if (!envMapping.empty()) {
    connector::EnvMapping m;
    for (const auto& [target, from] : envMapping) {
      EnvSource s;
      s.FromEnv = types::SrcInfoVal(from);
      m.Set(target, std::move(s));
    }
    def.EnvMapping = types::SrcInfoPtr(std::move(m));
  }
  return c;
}

Err WriteConnector(const std::string& path, const types::SrcInfo<Connector>& doc) {
  auto text = types::MarshalYAML(doc);
  // A marshaling failure returns before anything is written to path.
  if (!text) return text.error();
  return fsutil::WriteOrStage(path, *text, 0644);
}

}  // namespace qox::types::connector

QOX_TYPES_CONNECTOR_RECORDS(QOX_INSTANTIATE_CODEC)
