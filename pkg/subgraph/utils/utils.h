// Looking up a subgraph's connectors.
//
//   auto found = subgraph::utils::GetConnectorByName("mydb", subgraphDoc);
//   found->Entry.Val.ConnectorLinkName ...; found->Connector.Val.Definition ...
#pragma once

#include <string>

#include "pkg/connector/config.h"
#include "pkg/errs/errs.h"
#include "pkg/supergraph/utils/readers.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::subgraph::utils {

struct FoundConnector {
  types::SrcInfo<types::subgraph::SubgraphConnector> Entry;  // the subgraph config's connectors entry
  connector::ConnectorDoc Connector;                        // its connector config, with FilePath
};

// The first entry of the subgraph's connectors whose connector config (the
// entry's path under the subgraph config's directory) is named name. A read
// error of any config on the way is returned at once; no match is
// "Connector %q is not part of Subgraph %q".
Result<FoundConnector> GetConnectorByName(const std::string& name, const supergraph::utils::SubgraphDoc& subgraph);

}  // namespace qox::subgraph::utils
