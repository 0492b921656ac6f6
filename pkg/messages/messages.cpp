#include "pkg/messages/messages.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"

namespace qox::messages {

const Err ErrSupergraphConfigNotFound = NewError("Supergraph config file not found");
const Err ErrSubgraphConfigNotFound = NewError("Subgraph config file not found");
const Err ErrProjectNameNotFound = NewError("Project name not found");

namespace {

std::string SetContextHint(std::string_view key, std::string_view placeholder) {
  return Sprintf("HINT: use \"qox context set %s <%s>\" to set default value for the flag", key, placeholder);
}

std::string Rel(std::string_view path) { return fsutil::GetRelFilePath(path).first; }

}  // namespace

Err ProjectNameMissingErr() {
  return NewError(Sprintf("Project name not found. Use \"--%s\" flag to specify a Project name. %s", "project",
                          SetContextHint("project", "project-name")));
}

Err SuperGraphConfigMissingErr() {
  return NewError(
      Sprintf("Supergraph config file not found. Use \"--%s\" flag to specify the path to Supergraph config file. %s",
              "supergraph", SetContextHint("supergraph", "path-to-config-file")));
}

Err SubgraphConfigMissingErr() {
  return NewError(
      Sprintf("Subgraph config file not found. Use \"--%s\" flag to specify the path to Subgraph config file. %s",
              "subgraph", SetContextHint("subgraph", "path-to-config-file")));
}

Err SuperGraphConfigReadErr(const Err& cause, std::string_view path) {
  if (path.empty()) return Errorf("Unable to read Supergraph config: %w", cause);
  return Errorf("Unable to read Supergraph config file %q: %w", Rel(path), cause);
}

Err SubgraphConfigReadErr(const Err& cause, std::string_view path) {
  if (path.empty()) return Errorf("Unable to read Subgraph config: %w", cause);
  return Errorf("Unable to read Subgraph config file %q: %w", Rel(path), cause);
}

Err SuperGraphConfigErr(const Err& cause, std::string_view recordedPath) {
  if (Is(cause, ErrSupergraphConfigNotFound)) return SuperGraphConfigMissingErr();
  return SuperGraphConfigReadErr(cause, recordedPath);
}

Err SubgraphConfigErr(const Err& cause, std::string_view path) {
  if (Is(cause, ErrSubgraphConfigNotFound)) return SubgraphConfigMissingErr();
  return SubgraphConfigReadErr(cause, path);
}

Err ConnectorConfigMissingErr(std::string_view flagName) {
  return NewError(Sprintf(
      "Connector config file not found. Use \"--%s\" flag to specify the path to Connector config file", flagName));
}

Err InvalidUserSessionErr() { return NewError("Invalid user session. Login with `qox auth login` to continue."); }

Err ProjectNameInvalidErr(std::string_view projectName) {
  return NewError(Sprintf("Project %q not found on Trelvo QOX", projectName));
}

Err SubgraphNotFoundInProjectErr(std::string_view subgraph, std::string_view project) {
  return NewError(Sprintf("Subgraph %q not found in Project %q", subgraph, project));
}

Err FlagNotSupportedErr(std::string_view flag) {
  return NewError(Sprintf("Flag --%s is not supported for this command.", flag));
}

Err OutputFormatNotSupportedErr(std::string_view format) {
  return NewError(Sprintf("Format %q not supported for this command.", format));
}

Err DependentFlagErr(std::string_view flag, std::string_view requiredFlag) {
  return NewError(Sprintf("Flag --%s can only be used alongside flag --%s.", flag, requiredFlag));
}

Err ObjectArgsTooManyErr(std::string_view objectKind) {
  return NewError(Sprintf("Too many args. Only one %s can be specified at a time", objectKind));
}

std::string FileCreatedMsg(std::string_view path) { return Sprintf("Created file %q", Rel(path)); }
std::string DirCreatedMsg(std::string_view path) { return Sprintf("Created directory %q", Rel(path)); }

Err SanitizeApiErr(const Err& err, std::string_view projectName) {
  const std::string text = err.Message();
  if (text.find("Authentication hook unauthorized this request") != std::string::npos) return InvalidUserSessionErr();
  if (!projectName.empty() && text.find("operation not allowed") != std::string::npos) {
    return ProjectNameInvalidErr(projectName);
  }
  return err;
}

}  // namespace qox::messages
