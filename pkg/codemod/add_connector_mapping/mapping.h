// Recording which connector config backs each DataConnectorLink of a
// subgraph config (its `connectors` entries).
//
// A Change gathers the subgraph configs and the answers; Apply writes them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::codemod::add_connector_mapping {

class Change {
 public:
  // "read Supergraph %q: %w", "read Subgraph %q: %w".
  static Result<Change> New(const std::vector<std::string>& supergraphs);

  const std::vector<std::string>& GetUniqueSubgraphPaths() const { return subgraphPaths_; }
  std::string GetSubgraphName(const std::string& subgraphConfig) const;
  // The links of the subgraph that no `connectors` entry names yet, in
  // metadata order. "construct metadata for Subgraph %q: %w".
  Result<std::vector<std::string>> GetConnectorLinks(const std::string& subgraphConfig) const;
  // The connector config files of dir. "read %q: %w".
  static Result<std::vector<std::string>> GetSuggestedConnectorConfigs(const std::string& dir);
  void SetMapping(const std::string& subgraphConfig, const std::string& linkName, const std::string& connectorConfig);
  Err Apply();

 private:
  using Key = std::pair<std::string, std::string>;  // subgraph config, link name
  std::vector<std::string> subgraphPaths_;
  std::map<std::string, types::SrcInfo<types::subgraph::Subgraph>> subgraphContent_;
  std::map<Key, std::string> subgraphPathToLinkMapping_;
};

}  // namespace qox::codemod::add_connector_mapping
