// Giving every subgraph and connector config its own env file: a config that
// needs different env files in different supergraph configs is split, the
// first supergraph config keeping the file and each other one getting a copy
// beside it (a subgraph copy also takes the config's place in that
// supergraph config's list).
//
// A Change gathers documents and answers; Apply computes every document,
// then writes.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/connector/v1/v1.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/supergraph/supergraph.h"

namespace qox::codemod::split_config_files {

struct SubgraphRef {
  std::string Path;            // joined to the supergraph config's directory
  std::string SupergraphPath;
};

// A connector config in the form of its version, so that a rewrite changes
// nothing but envFile.
struct ConnectorDoc {
  std::optional<types::SrcInfo<types::connector::Connector>> V2;
  std::optional<types::connector::v1::ConnectorV1> V1;
  types::Opt<std::string>& EnvFile();
  const types::Opt<std::string>& EnvFile() const;
};

// What SetSubgraphEnvFile and SetConnectorEnvFile report.
struct EnvFileReport {
  std::string EarlierSupergraph;  // "" when the config was not met before
  std::string EnvFile;
  std::string CopyPath;   // subgraphs: the copy to make ("" for none)
  bool MustSplit = false;  // connectors: a copy is needed
};

class Change {
 public:
  // "read Supergraph %q: %w", "read Subgraph %q: %w", "failed to read
  // connectors dir: %w", "get connector files for %q: %w", "error reading
  // config %q: %w".
  static Result<Change> New(const std::vector<std::string>& supergraphs);

  const std::vector<SubgraphRef>& GetSubgraphs() const { return subgraphs_; }
  std::string GetSubgraphEnvFile(const std::string& subgraphConfig) const;
  const std::vector<std::string>& GetConnectorConfigs() const { return connectorConfigs_; }
  std::string GetConnectorEnvFile(const std::string& connectorConfig) const;

  EnvFileReport SetSubgraphEnvFile(const std::string& supergraph, const std::string& subgraphConfig,
                                   const std::string& envFile);
  EnvFileReport SetConnectorEnvFile(const std::string& supergraph, const std::string& connectorConfig,
                                    const std::string& envFile);

  Err Apply();

  const log::Logger* Logger = nullptr;
  std::ostream* Stdout = nullptr;

 private:
  using Pair = std::pair<std::string, std::string>;  // supergraph config, config
  Err setConnectorConfigs();
  // A free name for a copy of config made for supergraph: not the config's
  // own, not on disk, not chosen earlier in this run.
  std::string getNewConfigPath(const std::string& config, const std::string& supergraph, const std::string& prefix);
  Err includeInSupergraph(const std::string& supergraph, const std::string& config, const std::string& copy);

  std::vector<SubgraphRef> subgraphs_;
  std::map<std::string, types::SrcInfo<types::supergraph::Supergraph>> supergraphContent_;
  std::map<std::string, types::SrcInfo<types::subgraph::Subgraph>> subgraphContent_;
  std::map<std::string, std::pair<std::string, std::string>> encounteredEnvFile_;  // config -> (supergraph, env)
  std::map<Pair, std::string> envFileMapping_;
  std::set<Pair> mustSplitSubgraph_;
  std::map<Pair, std::string> newSubgraphName_;
  std::vector<std::string> connectorConfigs_;
  std::map<std::string, ConnectorDoc> connectorContent_;
  std::map<std::string, std::pair<std::string, std::string>> encounteredConnectorEnvFile_;
  std::map<Pair, std::string> envFileMappingConnector_;
  std::set<Pair> mustSplitConnector_;
  std::set<std::string> chosenCopies_;
};

}  // namespace qox::codemod::split_config_files
