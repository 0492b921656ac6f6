// Cloud builds of one connector: its build context packed into a gzip
// compressed tar, uploaded to the control plane and deployed there; the wait
// for the deployment to end; and printing the result.
//
//   auto built = connector::Build({.Logger = logger, .Context = ctx, .Client = ec.Clients.ZyvClient,
//                                  .HttpClient = ec.Clients.HttpClient, .Connector = &doc.Val, ...});
//   auto details = connector::GetBuildDetailsWithRetry(ctx, *ec.Clients.ZyvClient, logger, built->BuildID);
//   Err err = connector::PrintBuildOutput(output::Format(), std::cout, *details, logger, built->AuthHeader);
//
// Light to include: the documents it takes are declared, not defined.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/output/format.h"
#include "pkg/gql/values.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/uuid/uuid.h"

namespace qox::gql {
class Client;
struct Connector_DeploymentConfiguration;
}  // namespace qox::gql
namespace qox::httpclient {
class HttpClient;
}
namespace qox::types::connector {
struct Connector;
}

namespace qox::connector {

// Names a cloud build never sends: the platform sets them itself.
inline constexpr const char* kReservedEnvNames[] = {"OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_SERVICE_NAME",
                                                    "TRELVO_CONNECTOR_PORT"};
// The connector variable holding the connector's service token.
inline constexpr const char* kServiceTokenEnv = "TRELVO_SERVICE_TOKEN_SECRET";
// The largest build-context archive uploaded, in bytes.
inline constexpr int64_t kMaxPackageSize = 5000000;
// How long the deployment poll waits between two looks.
inline constexpr std::chrono::seconds kBuildPollInterval{5};

struct BuildOpts {
  log::Logger Logger;
  runctx::Context Context;  // the control-plane requests are bound to it (the upload is not)
  std::shared_ptr<const gql::Client> Client;
  std::shared_ptr<const httpclient::HttpClient> HttpClient;  // the control plane's, for the upload
  const types::connector::Connector* Connector = nullptr;  // the document as read; outlives the call
  std::string ConnectorConfigPath;
  std::string ProjectName;
  std::string SubgraphName;
  std::map<std::string, std::string> EnvVars;  // --env
  std::vector<std::string> EnvFiles;           // read in order
};

struct BuildResult {
  uuid::UUID BuildID;      // the deployment's id
  std::string AuthHeader;  // what the deployed connector expects in "Authorization"; may be empty
};

// The URLs of a deployed build: a cloud build always has a read and a write
// URL (equal when the control plane returned one), written as the
// "readWriteUrls" form of a DataConnectorLink's URL with plain values.
struct BuildURLs {
  std::string Read;
  std::string Write;
};

// A finished build.
struct BuildDetails {
  std::optional<uuid::UUID> BuildID;
  std::optional<BuildURLs> BuildURL;
  std::optional<gql::Timestamp> BuildCreationTime;
  gql::JSONObject Schema;  // the schema and capabilities the build reported; empty when none
};

// One whole cloud build up to the accepted deployment: the subgraph checked
// on the control plane, the build context archived (regular files only, what
// the connector directory's ".qoxignore" excludes left out, at most
// kMaxPackageSize bytes), offered by its SHA-256 and uploaded when asked,
// and deployed with one configuration per region. Nothing deployed is undone
// on a later failure.
Result<BuildResult> Build(const BuildOpts& opts);

// Waits between two looks at a deployment.
using PollWait = std::function<void(std::chrono::seconds)>;

// Looks at the deployment every kBuildPollInterval (through wait; a plain
// sleep when none) until it has succeeded or failed, without limit.
Result<BuildDetails> GetBuildDetailsWithRetry(const runctx::Context& ctx, const gql::Client& client,
                                              const log::Logger& logger, const uuid::UUID& buildID,
                                              const PollWait& wait = {});

// The result of a build in the --out format (in any letter case): "json"
// (two-space indent), "yaml" (four-space indent), else a key/value table
// ("Invalid output format, defaulting to table" logged unless "table").
Err PrintBuildOutput(const output::Format& format, std::ostream& w, const BuildDetails& details,
                     const log::Logger& logger, const std::string& authHeader);

// The deployment configurations of a connector for an uploaded build
// context: one per region configuration (the connector's env with the
// region's laid over it), else one; region and mode null when empty. The
// service token's source defaults to "" (with advice logged) so that the
// variable is always sent.
Result<std::vector<gql::Connector_DeploymentConfiguration>> GetDeploymentConfiguration(
    const std::string& connectorConfigPath, const std::map<std::string, std::string>& envVars,
    const std::vector<std::string>& envFiles, const log::Logger& logger, const types::connector::Connector& doc,
    const uuid::UUID& fileID);

}  // namespace qox::connector
