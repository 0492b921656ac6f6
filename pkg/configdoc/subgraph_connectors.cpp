/*
 * Finds a subgraph's connector by the name declared inside each connector config, reading the
 * configs in listed order and stopping at the first match or the first read error.
 */
#include "pkg/configdoc/subgraph_connectors.h"

#include "pkg/configdoc/connector.h"
#include "pkg/printf/printf.h"

namespace qox::configdoc {

Result<FoundConnector> GetConnectorByName(const std::string& name, const SubgraphDoc& subgraph) {
  const auto& def = subgraph.Val.Definition.Val;
  // Without a FilePath the connector paths are resolved against "".
  const std::string subgraphPath = subgraph.FilePath.value_or("");
  if (def.Connectors && def.Connectors->Val) {
    for (const auto& entry : *def.Connectors->Val) {
      const std::string path = GetAbsContextDirPathFromConnectorConfig(subgraphPath, entry.Val.Path.Val);
      auto [doc, err] = ReadConnectorConfig(path);
      if (err) return Fail(err);
      // The match uses the connector config's own name, not anything in the subgraph entry.
      if (doc->Val.Definition.Val.Name.Val == name) return FoundConnector{entry, std::move(*doc)};
    }
  }
  return Fail(Errorf("Connector %q is not part of Subgraph %q", name, def.Name.Val));
}

}  // namespace qox::configdoc
