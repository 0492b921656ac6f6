// The connector builds that come before a cloud build of a supergraph or a
// subgraph: first every connector of every subgraph is built in the cloud
// and deployed, one after the other; then each subgraph's DataConnectorLinks
// and target env file are pointed at the builds.
//
//   auto built = transitive::TransitiveSupergraphBuild({.Logger = logger, .Context = ctx,
//       .Client = ec.ZyvClient, .HttpClient = ec.HttpClient, .SupergraphConfig = &doc,
//       .ProjectName = project, .EnvVars = vars, .EnvFiles = files});
//   if (!built) return built.error();
//   Err err = transitive::TransitiveSupergraphUpdateTargets({.Logger = logger,
//       .TargetEnvFilePath = target, .UseSubgraphEnvFile = target.empty(),
//       .UpdateConnectorLinkSchema = updateSchema, .Builds = *built});
//
// Light to include: the documents it takes are declared, not defined.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/connector/build.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"

namespace qox::types {
template <class T>
struct SrcInfo;
}
namespace qox::types::subgraph {
struct Subgraph;
}
namespace qox::types::supergraph {
struct Supergraph;
}

namespace qox::connector::transitive {

using SubgraphDoc = types::SrcInfo<types::subgraph::Subgraph>;
using SupergraphDoc = types::SrcInfo<types::supergraph::Supergraph>;

// One built connector.
struct BuildOutput {
  std::string ConnectorConfigPath;  // the connectors entry's path, as written in the subgraph config
  std::string ConnectorName;
  connector::BuildDetails Details;
};

// The builds of one subgraph.
struct SubgraphOutput {
  std::vector<BuildOutput> Connectors;
  std::shared_ptr<const SubgraphDoc> SubgraphConfig;  // with its FilePath
  std::vector<std::string> ConnectorAuthHeaders;      // one per entry of Connectors
};

struct TransitiveSupergraphBuildOpts {
  log::Logger Logger;
  runctx::Context Context;
  std::shared_ptr<const gql::Client> Client;
  std::shared_ptr<const utils::HttpClient> HttpClient;
  const SupergraphDoc* SupergraphConfig = nullptr;  // with its FilePath; outlives the call
  std::string ProjectName;
  std::map<std::string, std::string> EnvVars;
  std::vector<std::string> EnvFiles;
  connector::PollWait Wait;  // between looks at a deployment; a plain sleep when empty
};

struct TransitiveSubgraphBuildOpts {
  log::Logger Logger;
  runctx::Context Context;
  std::shared_ptr<const gql::Client> Client;
  std::shared_ptr<const utils::HttpClient> HttpClient;
  std::shared_ptr<const SubgraphDoc> SubgraphConfig;  // with its FilePath
  std::string ProjectName;
  std::map<std::string, std::string> EnvVars;
  std::vector<std::string> EnvFiles;
  connector::PollWait Wait;
};

struct TransitiveSupergraphUpdateTargetsOpts {
  log::Logger Logger;
  runctx::Context Context;  // not used
  std::string TargetEnvFilePath;
  // A subgraph's own envFile wins over TargetEnvFilePath.
  bool UseSubgraphEnvFile = false;
  bool UpdateConnectorLinkSchema = false;
  std::map<std::string, SubgraphOutput> Builds;  // by subgraph name
};

struct TransitiveSubgraphUpdateTargetsOpts {
  log::Logger Logger;
  runctx::Context Context;  // not used
  std::string TargetEnvFilePath;
  bool UseSubgraphEnvFile = false;
  bool UpdateConnectorLinkSchema = false;
  SubgraphOutput Build;
};

// Builds the connectors of every subgraph the supergraph lists, in order;
// the results by subgraph name (a later subgraph of the same name replaces
// an earlier one). The first failure ends it; builds made stay made.
Result<std::map<std::string, SubgraphOutput>> TransitiveSupergraphBuild(const TransitiveSupergraphBuildOpts& opts);

// Builds the subgraph's connectors in order, each waited for until its
// deployment has ended. Errors: the connector config's read error, or
// "building Connector %q in Subgraph %q failed: %w".
Result<SubgraphOutput> TransitiveSubgraphBuild(const TransitiveSubgraphBuildOpts& opts);

// TransitiveSubgraphUpdateTargets for each subgraph; the first error ends it.
Err TransitiveSupergraphUpdateTargets(const TransitiveSupergraphUpdateTargetsOpts& opts);

// Points each built connector's DataConnectorLink (and the target env file)
// at its build. "target env file not specified for Subgraph %q" when there
// is no env file to write, also for a subgraph without connectors.
Err TransitiveSubgraphUpdateTargets(const TransitiveSubgraphUpdateTargetsOpts& opts);

// Every connectors entry of every subgraph the supergraph lists names its
// DataConnectorLink (needed to store the builds' schemas).
Err ValidateIfConnectorLinkNamePresentForAllConnectorsSupergraph(const log::Logger& logger,
                                                                  const SupergraphDoc& supergraph);
Err ValidateIfConnectorLinkNamePresentForAllConnectorsSubgraph(const SubgraphDoc& subgraph);

}  // namespace qox::connector::transitive
