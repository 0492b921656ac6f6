// Connector hub packages: resolving a hub connector text ("namespace/name"
// with an optional version) to a published version, downloading and reading
// its package, storing the package files in a connector directory, and,
// before a connector's tooling runs, reading its package metadata and
// installing the command-line plugin it needs.
//
//   auto hub = connector::GetParsedHubConnector(ctx, "trelvo/postgres:1", *ec.Clients.ZyvClient);
//   auto package = connector::FetchHubPackage(*hub, *ec.Clients.NoAuthHTTPClient, logger, ctx,
//                                             {"fetch: %w", "read: %w", "metadata: %w"});
//   // package->Files: every member checked, the documents read; package->Metadata
//   connector::storePackageDefinition(dir, package->Archive, logger, undo);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/fetch/fetch.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/tarutil/tarutil.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/connector/pkgdef/pkgdef.h"

namespace qox::fsutil {
class UndoLog;
}
namespace qox::gql {
class Client;
}
namespace qox::httpclient {
class HttpClient;
}
namespace qox::plugins {
struct Config;
}

namespace qox::connector {

using HubConnector = types::connector::HubConnector;

// "--hub-connector should be of the form namespace/name or namespace/name:version".
extern const Err ErrInvalidHubConnector;
// "Connector does not have a datasource to introspect".
extern const Err ErrNoDatasourceToIntrospect;

// The package metadata file, relative to the package root (and, after init,
// to the connector directory).
inline constexpr const char* kConnectorMetadataPath = ".trelvo-connector/connector-metadata.yaml";

// Namespace, name and version (blanks trimmed; empty when none is given).
// Errors: "hub connector provided was empty", ErrInvalidHubConnector,
// "unable to parse semver %s: %w".
Result<HubConnector> ParseHubConnector(const std::string& text);

// The greatest listed version that the requested one admits (empty: any;
// "1" or "v1.2": wildcards for the missing parts; a full version: exactly
// that one), as "v<major>.<minor>.<patch>" with the pre-release of a matched
// pre-release kept. A listed pre-release matches only a constraint that
// names one.
Result<std::string> FindLatestMatchingSemVer(const std::string& requested, const std::vector<std::string>& listed);

// The version texts the hub lists for namespace/name, in the control plane's
// order. Error: "error fetching connector list: %w".
Result<std::vector<std::string>> getAllHubVersions(const runctx::Context& ctx, const std::string& ns,
                                                   const std::string& name, const gql::Client& client);

// The hub connector with its version resolved on the control plane.
Result<HubConnector> GetParsedHubConnector(const runctx::Context& ctx, const std::string& text,
                                           const gql::Client& client);

// The package address: <storage endpoint>/<bucket>/packages/<ns>/<name>/<version>/package.tgz.
std::string PackageURL(const std::string& ns, const std::string& name, const std::string& version);

// The package archive, fetched with one GET through client (the one without
// credentials) into an unnamed temporary file (gone when it is closed),
// within the download limits (pkg/fetch: its size, and no byte for the stall
// limit). Another status than 200 fails with "unable to retrieve connector
// definition - http status: %s".
Result<fetch::File> GetConnectorDefinition(const std::string& ns, const std::string& name, const std::string& version,
                                           const httpclient::HttpClient& client, const log::Logger& logger,
                                           const runctx::Context& ctx);

// Reads a package through and checks every member before anything is
// written: regular files and directories only ("Unknown file type for file
// %s"), no member outside the package ("refusing to write %q outside the
// connector directory"), the entry limit and the download size limit for
// what the members add up to. Returns the members that are read whole, with
// their content: the metadata and the Docker ignore files under
// ".trelvo-connector" (each at most the document size limit). Errors of the
// archive itself (not gzip, not tar) come as the archive reader gives them.
Result<std::vector<tarutil::File>> ReadPackage(const fetch::File& archive);

// The metadata of an unpacked package; an empty definition when it has no
// metadata file. Error: "parse connector metadata yaml: %w".
Result<pkgdef::ConnectorMetadataDefinition> GetConnectorMetadata(const std::vector<tarutil::File>& files);

// A hub connector's package fetched and read: the archive (unpacked later by
// storePackageDefinition), the members ReadPackage reads whole, and the
// metadata among them.
struct HubPackage {
  fetch::File Archive;
  std::vector<tarutil::File> Files;
  pkgdef::ConnectorMetadataDefinition Metadata;
};

// The words a caller puts before the failure of each step, each a format
// with one %w: the download, reading the archive, decoding the metadata.
struct HubPackageFailures {
  std::string_view Fetch;
  std::string_view Read;
  std::string_view Metadata;
};

// GetConnectorDefinition, ReadPackage and GetConnectorMetadata in turn, a
// failure wrapped in the caller's words for its step.
Result<HubPackage> FetchHubPackage(const HubConnector& hub, const httpclient::HttpClient& client,
                                   const log::Logger& logger, const runctx::Context& ctx,
                                   const HubPackageFailures& failures);

// Nil when image is one docker image reference: [host[:port]/]path[:tag]
// [@sha256:<64 hex digits>], the path of lower-case components joined by
// "/" (each letters and digits with ".", "_", "__" or dashes between), a tag
// of up to 128 word characters, dots and dashes (not starting with a dot or
// dash), the name up to 255 characters. Error: "%q is not a docker image
// reference".
Err ValidateDockerImage(const std::string& image);

// Renames ".trelvo-connector/.dockerignore" to
// ".trelvo-connector/Dockerfile.dockerignore".
void renameFiles(std::vector<tarutil::File>& files);

// Writes every regular member of the package under dir (created with its
// parents, 0755), ".trelvo-connector/.dockerignore" under the name
// renameFiles gives it. A member that is absolute or leaves dir is refused
// ("refusing to write %q outside the connector directory"), and so are
// links and devices; no file is written through a link; each file is copied
// in blocks within the limits of ReadPackage. dir is noted in undo
// (UndoLog::KeepDir) before anything is written: the command's one undo
// takes the files written so far back, after the user's own files, should
// this or a later step fail or the run be interrupted.
Err storePackageDefinition(const std::string& dir, const fetch::File& archive, const log::Logger& logger,
                           fsutil::UndoLog& undo);

// Reads dir/.trelvo-connector/connector-metadata.yaml and installs the
// binary plugin it names. The definition comes with the error: empty when
// the file could not be read, as far as decoded when decoding failed.
std::pair<pkgdef::ConnectorMetadataDefinition, Err> PreparePreReqsAndReadConnectorMetadata(
    const std::string& dir, const std::string& connectorName, const std::string& connectorSource,
    const plugins::Config& pluginManager, const log::Logger& logger);

// Installs the binary plugin of the metadata's cliPlugin unless it is
// installed; a Docker plugin or none needs nothing.
Err ensurePluginIfApplicableInstalled(const plugins::Config& pluginManager, const std::string& connectorSource,
                                      const log::Logger& logger, const pkgdef::ConnectorMetadataDefinition& metadata);

}  // namespace qox::connector
