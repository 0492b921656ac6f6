// Adding a connector from the connector hub: the connector directory with the
// package files, "connector.yaml", "compose.yaml" and ".qoxignore"; the
// connector's variables in an env file under project-wide unique names; an
// include in a parent Compose file; and, inside a subgraph, the
// DataConnectorLink.
//
//   auto result = connector::Init({.Name = "mydb", .Subgraph = doc, .HubConnector = "trelvo/postgres",
//                                  .Context = ctx, .Client = client, .HTTPClient = noAuth, ...});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/configdoc/readers.h"
#include "pkg/connector/package_definition.h"
#include "pkg/errs/errs.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/types/metadata/model_command.h"

namespace qox::connector {

// The port a connector listens on locally when none is configured.
inline constexpr const char* kDefaultConnectorPort = "8081";

struct InitOpts {
  std::string Name;  // the connector name
  std::string Dir;   // --dir; empty: derived from the subgraph
  std::optional<configdoc::SubgraphDoc> Subgraph;  // with its FilePath; none with --dir
  std::string HubConnector;      // as given or picked
  std::string AddToComposeFile;  // absolute parent Compose file; empty: none
  runctx::Context Context;
  std::shared_ptr<const gql::Client> Client;              // the control plane
  std::shared_ptr<const httpclient::HttpClient> HTTPClient;    // without credentials
  log::Logger Logger;
  bool PreferConfigEnvFile = false;  // --target-env-file was not given
  std::string Port;                  // empty: none given
  std::string TargetEnvFile;         // empty: no env vars are written
  bool NoLink = false;
  std::optional<std::map<std::string, std::string>> EnvVars;  // interactive answers
};

struct InitResult {
  std::vector<pkgdef::EnvironmentVariableDefinition> SupportedEnvVars;
  std::string DockerComposeFile;
  std::string Port;
  std::string ConnectorConfigFile;
  bool HasNativeToolchain = false;
  std::string DocumentationPage;
};

// The whole init. Refused before anything is fetched: a port that is not a
// decimal number from 1 to 65535, a connector directory that holds anything,
// a parent Compose file that cannot take the include. Refused after the
// package is read and before anything is written: a prebuilt-image package
// without an image or with one that is not a docker image reference. A
// failure after the first write, or an interrupt (opts.Context cancelled)
// before the end, takes back what this run wrote: the connector directory
// (removed when this run created it, emptied when it was empty), the env
// file, the parent Compose file and the link's files as they were; so the
// same command can be run again.
Result<InitResult> Init(const InitOpts& opts);

// A connector service token: 16 random bytes, URL-safe Base64 with padding
// (24 characters), registered as a secret of the run. Fails when the random
// source does.
Result<std::string> GenerateTokenSecret();

// "<subgraph>_<connector>" lower-cased; the connector name as it is without
// a subgraph.
std::string GetConnectorServiceName(const std::string& subgraphName, const std::string& connectorName);

// "Invalid port %q: expected a number from 1 to 65535" unless port is one
// written in decimal.
Err ValidatePort(const std::string& port);

// ---- the steps of Init

// <subgraph dir>/<rootPath>/connector/<name>.
std::string getPathFromSubgraph(const configdoc::SubgraphDoc& subgraph, const std::string& name);

// The variables init sets itself, with their values: the telemetry endpoint
// and service name, the service token, and the port of a native-toolchain
// package when one was given.
std::map<std::string, std::string> reservedEnvVars(const std::string& subgraphName, const std::string& connectorName,
                                                   const std::string& port, const std::string& token,
                                                   const pkgdef::ConnectorMetadataDefinition& metadata);

// Adds the connector's variables to the env file under unique names and
// returns connector variable -> env file variable. The reserved variables
// keep init's values whatever the package's defaults or the answers say.
Result<std::map<std::string, std::string>> writeEnv(const std::string& envFile, const std::string& subgraphName,
                                                    const std::string& connectorName, const std::string& port,
                                                    const std::string& token,
                                                    const pkgdef::ConnectorMetadataDefinition& metadata,
                                                    const std::map<std::string, std::string>& answers);

// The three generated files' contents.
Result<std::string> connectorConfigText(const std::string& name, const std::string& subgraphName,
                                        const HubConnector& hub, const std::map<std::string, std::string>& mapping);
Result<std::string> dockerComposeText(const std::string& serviceName, const pkgdef::ConnectorMetadataDefinition& metadata,
                                      const std::map<std::string, std::string>& mapping, const std::string& port);
std::string qoxIgnoreText(const std::vector<tarutil::File>& files);

// The parent Compose file's text with {path: <the connector's compose.yaml
// relative to the parent>} appended to its include list (a new list at the
// end of the file when it has none); every other byte of it as it was.
Result<std::string> composeWithInclude(const std::string& connectorDir, const std::string& parentComposeFile);
// Writes composeWithInclude's text over the parent file (atomically).
Err includeDockerCompose(const std::string& connectorDir, const std::string& parentComposeFile);

// The argument presets of the link a hub connector gets.
types::List<metadata::DataConnectorArgumentPreset> getArgumentPresets(const HubConnector& hub);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called with the run's context once the env file and the
// connector's files are written, before the parent Compose file changes.
inline std::function<void(const runctx::Context&)> afterConnectorFiles;
}  // namespace detail
#endif

}  // namespace qox::connector
