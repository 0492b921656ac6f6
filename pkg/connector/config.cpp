/*
 * Reads a connector config file and parses its YAML into a ConnectorDoc that records the path. An
 * unsupported version returns both the parsed document and an error.
 */
#include "pkg/connector/config.h"

#include "pkg/error/error.h"
#include "pkg/utils/messages.h"
#include "pkg/utils/readfile.h"
#include "pkg/yaml/yaml.h"

namespace qox::connector {

ConnectorRead ReadConnectorConfig(const std::string& path) {
  if (path.empty()) return {std::nullopt, utils::ConnectorConfigMissingErr("connector")};
  auto data = utils::ReadDocument(path);
  if (!data) return {std::nullopt, Errorf("Failed to read connector config file: %w", data.error())};
  ConnectorDoc doc;
  if (Err err = yaml::Unmarshal(*data, doc.Val)) {
    return {std::nullopt, Errorf("Failed to parse connector config file: %w", err)};
  }
  // The path is set before the version check, so a document returned with a version error still
  // carries it.
  doc.FilePath = path;
  if (doc.Val.Version.Val != types::connector::kVersion) {
    Err err = interror::UnsupportedVersion(types::connector::kKind, doc.Val.Version.Val);
    // The document is returned with the error so a caller can still inspect what was parsed.
    return {std::move(doc), err};
  }
  return {std::move(doc), nullptr};
}

}  // namespace qox::connector
