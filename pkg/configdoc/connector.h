// Reading a connector config file ("connector.yaml"), and the paths it names.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/srcinfo.h"

namespace qox::configdoc {

using ConnectorDoc = types::SrcInfo<types::connector::Connector>;
// The document may come with an error that does not void it (an unsupported
// version), so callers that tolerate it can still use it.
using ConnectorRead = std::pair<std::optional<ConnectorDoc>, Err>;

// Reads and decodes the connector config at path; the wrapper's FilePath is
// path as given. Errors: an empty path is the missing-file message naming
// "--connector"; "Failed to read connector config file: %w"; "Failed to
// parse connector config file: %w"; a version other than "v2" comes with the
// document as the unsupported-version error naming the document's own kind
// and version (none while checks are off).
ConnectorRead ReadConnectorConfig(const std::string& path);

// The directory of configPath (lexically) with value joined under it and
// cleaned. value is always placed under that directory, even when it is
// absolute; a configPath without a directory gives value alone (cleaned).
std::string GetAbsContextDirPathFromConnectorConfig(const std::string& configPath, const std::string& value);

}  // namespace qox::configdoc
