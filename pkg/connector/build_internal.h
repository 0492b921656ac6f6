// The steps of a cloud connector build, for the package and its tests.
#pragma once

#include <string>

#include "pkg/connector/build.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/connector/connector.h"

namespace qox::connector {

// The archive of a build context and its SHA-256 in lower-case hex.
struct BuildContextTar {
  std::string Data;
  std::string SHA256;
};

// The build context of the connector config at connectorConfigPath (its
// directory joined with context) as a gzip-compressed tar: regular files in
// depth-first walk order with the names of each directory in byte order,
// "/"-separated names relative to the context directory, what the ".qoxignore"
// of the connector's directory excludes left out. The archive depends only on
// each entry's name, content, permission bits and modification time in whole
// seconds. A link or special file that is not excluded fails the walk.
Result<BuildContextTar> createBuildContextTar(const std::string& connectorConfigPath, const std::string& context,
                                              const log::Logger& logger);

// "package exceeded size limit of 5000000 bytes" above kMaxPackageSize.
Err checkPackageSize(int64_t size);

// A copy of the document whose envMapping lacks the reserved names (each one
// dropped logged at debug level).
types::connector::Connector getCloudConnectorConfig(const types::connector::Connector& doc,
                                                    const log::Logger& logger);

}  // namespace qox::connector
