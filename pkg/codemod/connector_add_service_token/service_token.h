// Securing local connectors with a service token: each chosen connector gets
// a fresh token in its env file and a mapping for it; the DataConnectorLink
// paired with it sends "Bearer <token>" as its Authorization header, read
// from a variable of its subgraph's env file.
//
// A Change gathers documents and answers; Apply checks everything, then
// writes.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/supergraph/supergraph.h"

namespace qox::codemod::connector_add_service_token {

inline constexpr const char* kTokenVar = "TRELVO_SERVICE_TOKEN_SECRET";

// A DataConnectorLink: its definition name and its subgraph's name.
struct LinkChoice {
  std::string Name;
  std::string SubgraphName;
  bool operator==(const LinkChoice&) const = default;
};
// Connector config path -> the link chosen for it.
using LinkMap = std::map<std::string, LinkChoice>;

// An env file named by a config itself.
struct SuggestedEnvFile {
  std::string Path;    // joined to the config's directory
  bool Named = false;  // false: the config names none
};

class Change {
 public:
  struct SubgraphEntry {
    std::string path;
    types::SrcInfo<types::subgraph::Subgraph> content;
  };
  struct ConnectorLinkEntry {
    std::string path;  // the ".vqd" file
    types::SrcInfo<metadata::V2SubgraphObject> content;
    std::string subgraphName;
  };
  struct ConnectorEntry {
    std::string path;
    types::SrcInfo<types::connector::Connector> content;
  };

  // Reads the local supergraph config, its subgraph configs and their links.
  static Result<Change> New(const std::string& localSupergraph, const std::vector<std::string>& supergraphs);

  bool NeedsChange() const;
  // "read connector dir %q: %w" when a "connector" directory cannot be listed.
  Result<std::vector<std::string>> GetAllConnectorDirs() const;
  std::vector<LinkChoice> GetConnectorLinks() const;
  // The links not chosen yet: those named like the connector config's own
  // definition name first.
  std::vector<LinkChoice> GetSuggestedConnectorLinks(const std::vector<LinkChoice>& chosen,
                                                     const std::string& connectorConfig) const;
  // "read Connector config %q: %w"
  Err AddLocalConnectorFile(const std::string& path);
  SuggestedEnvFile SuggestedConnectorEnvFile(const std::string& connectorConfig) const;
  SuggestedEnvFile SuggestedSubgraphEnvFile(const std::string& subgraphConfig) const;
  std::vector<std::string> GetSubgraphConfigPaths() const;

  // Env-file maps: config path -> absolute env file. A config receiving a
  // value without an env file fails before anything is written.
  Err Apply(const LinkMap& links, const std::map<std::string, std::string>& connectorEnvFiles,
            const std::map<std::string, std::string>& subgraphEnvFiles);

  const log::Logger* Logger = nullptr;
  std::ostream* Out = nullptr;
  // The token source (16 random bytes, URL-safe Base64).
  std::function<Result<std::string>()> GenerateToken;

 private:
  Err setSubgraphs();
  Err setConnectorLinks();
  const SubgraphEntry* findSubgraph(const std::string& name) const;
  SubgraphEntry* findSubgraph(const std::string& name);
  std::map<std::string, bool> subgraphSourceEnvs(const std::string& name) const;
  ConnectorLinkEntry* findConnectorLink(const LinkChoice& choice);
  Err writeMappingForCloudSubgraphs();

  std::vector<std::string> supergraphs_;
  std::string localSupergraph_;
  types::SrcInfo<types::supergraph::Supergraph> localSupergraphContent_;
  std::vector<SubgraphEntry> subgraphs_;
  std::vector<ConnectorLinkEntry> links_;
  std::vector<ConnectorEntry> connectors_;
  // subgraph name -> link variable -> env-file variable
  std::map<std::string, std::map<std::string, std::string>> cloudMappings_;
};

// name upper-cased, else with "_1", "_2", ... until taken(candidate) is false.
std::string getNonConflictingName(const std::string& name, const std::function<bool(const std::string&)>& taken);

}  // namespace qox::codemod::connector_add_service_token
