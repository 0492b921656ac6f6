/*
 * Reads a connector config from a path into a document that remembers its file, and resolves a
 * context directory relative to that file's directory.
 */
#include "pkg/configdoc/connector.h"

#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/messages/messages.h"
#include "pkg/types/yaml.h"

namespace qox::configdoc {

ConnectorRead ReadConnectorConfig(const std::string& path) {
  // An empty path fails before any file access.
  if (path.empty()) return {std::nullopt, messages::ConnectorConfigMissingErr("connector")};
  auto data = fsutil::ReadDocument(path);
  if (!data) return {std::nullopt, Errorf("Failed to read connector config file: %w", data.error())};
  ConnectorDoc doc;
  if (Err err = types::UnmarshalYAML(*data, doc.Val)) {
    return {std::nullopt, Errorf("Failed to parse connector config file: %w", err)};
  }
  doc.FilePath = path;
  if (doc.Val.Version.Val != types::connector::kVersion) {
    Err err = interror::UnsupportedVersion(doc.Val.Kind.Val, doc.Val.Version.Val);
    return {std::move(doc), err};
  }
  return {std::move(doc), nullptr};
}

std::string GetAbsContextDirPathFromConnectorConfig(const std::string& configPath, const std::string& value) {
  // The directory part keeps its trailing slash: "a/b/connector.yaml" with "." joins "a/b/" and
  // ".", which cleans to "a/b".
  size_t slash = configPath.rfind('/');
  if (slash == std::string::npos) return fsutil::CleanPath(value);
  return fsutil::JoinClean(configPath.substr(0, slash + 1), value);
}

}  // namespace qox::configdoc
