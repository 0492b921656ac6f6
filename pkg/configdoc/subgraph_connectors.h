// Looking up a subgraph's connectors.
//
//   auto found = configdoc::GetConnectorByName("mydb", subgraphDoc);
//   found->Entry.Val.ConnectorLinkName ...; found->Connector.Val.Definition ...
#pragma once

#include <string>

#include "pkg/configdoc/connector.h"
#include "pkg/configdoc/readers.h"
#include "pkg/errs/errs.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::configdoc {

struct FoundConnector {
  types::SrcInfo<types::subgraph::SubgraphConnector> Entry;  // the subgraph config's connectors entry
  ConnectorDoc Connector;                                    // its connector config, with FilePath
};

// The first entry of the subgraph's connectors whose connector config (the
// entry's path under the subgraph config's directory) is named name. A read
// error of any config on the way is returned at once; no match is
// "Connector %q is not part of Subgraph %q".
Result<FoundConnector> GetConnectorByName(const std::string& name, const SubgraphDoc& subgraph);

}  // namespace qox::configdoc
