// DataConnectorLinks of a subgraph: creating one (its ".vqd" file, its three
// env vars in the subgraph's env file, and its entries in the subgraph
// config), and refreshing its schema and capabilities from the running
// connector.
//
//   Err err = linkwriter::AddConnectorLink({.Name = "mypg", .Logger = logger,
//       .SubgraphConfig = doc, .SubgraphName = "app", .Host = "http://HOST:8081", ...});
//   Err err = linkwriter::UpdateConnectorLink({.Name = "mypg", .SubgraphConfig = doc,
//       .HTTPClient = ec->Clients.NoAuthHTTPClient, .Logger = logger, .Port = "53011"});
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/configdoc/readers.h"
#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/types/metadata/data_connector_link.h"
#include "pkg/types/metadata/documents.h"

namespace qox::httpclient {
class HttpClient;
}
namespace qox::fsutil {
class UndoLog;
}

namespace qox::linkwriter {

// The env var names of a link: ConnectorEnvVars(link name, subgraph name)
// gives "<SUBGRAPH>_<LINK>_READ_URL", "..._WRITE_URL" and
// "..._AUTHORIZATION_HEADER", both names upper-cased.
using metadata::ConnectorEnvVarNames;
using metadata::ConnectorEnvVars;

// "environment variable(s) already exist": compared by identity.
extern const Err ErrEnvVarsAlreadyExist;

struct AddConnectorLinkOpts {
  std::string Name;  // the link's name and its file's base name
  log::Logger Logger;
  configdoc::SubgraphDoc SubgraphConfig;  // as read, with its FilePath
  std::string SubgraphName;
  std::string Host;            // the connector's URL for reading and writing; may be empty
  std::string TargetEnvFile;   // the env file that receives the variables; may be empty
  std::string ConnectorPath;   // the connector's "connector.yaml"; empty for none
  std::string ConnectorToken;  // what the connector expects after "Bearer "; may be empty
  // With an envFile in the subgraph config, that file replaces TargetEnvFile.
  bool PreferConfigEnvFile = false;
  types::List<metadata::DataConnectorArgumentPreset> ArgumentPresets;
  // When given, each file and directory is noted in it before it is changed,
  // so that the caller can take the whole link back.
  fsutil::UndoLog* Undo = nullptr;
};

// Creates the link "<subgraph dir>/<rootPath>/metadata/<Name>.vqd" (new, and
// written whole), writes the variables for Host and ConnectorToken into the
// env file (never replacing one that exists; a failure there is logged and
// the link is still created), maps them in the subgraph config's envMapping,
// adds the connectors entry for ConnectorPath, and rewrites the subgraph
// config. Steps done before a failure are not undone here (see Undo).
Err AddConnectorLink(AddConnectorLinkOpts opts);

// dir/metadata/<name>.vqd
std::string DefaultConnectorLinkPath(const std::string& dir, const std::string& name);

// The longest a connector may take to answer one request of a refresh.
inline constexpr std::chrono::seconds kConnectorRequestTimeout{10};

struct UpdateConnectorLinkOpts {
  std::string Name;
  configdoc::SubgraphDoc SubgraphConfig;
  env::EnvMap EnvVars;                 // win over every env file
  std::vector<std::string> EnvFiles;   // read in order after the subgraph's own
  std::shared_ptr<const qox::httpclient::HttpClient> HTTPClient;  // without control-plane credentials
  log::Logger Logger;
  std::string Port;  // replaces the port of a local-development URL; empty for none
  runctx::Context Context;  // the run's; cancelling it stops a request
  // The limit of each request; tests shorten it.
  std::chrono::milliseconds RequestTimeout = kConnectorRequestTimeout;
};

// Fetches the link's "/schema" and "/capabilities" and, when they differ from
// the stored snapshot, replaces the "schema" of the link's document(s) in its
// ".vqd" file; everything else in the file stays as it was. Success means the
// stored snapshot now matches the connector's.
Err UpdateConnectorLink(const UpdateConnectorLinkOpts& opts);

// The first object of md of kind "DataConnectorLink" whose definition name is
// name (moved out of md), or none.
std::optional<types::SrcInfo<metadata::V2SubgraphObject>> FindDataConnectorLink(metadata::V2Subgraph& md,
                                                                                const std::string& name);

// The first document of the subgraph's metadata of kind "DataConnectorLink"
// whose definition name is name (with the path of its file), or none.
Result<std::optional<types::SrcInfo<metadata::V2SubgraphObject>>> GetDataConnectorLink(
    const std::string& name, const configdoc::SubgraphDoc& subgraphConfig);

}  // namespace qox::linkwriter
