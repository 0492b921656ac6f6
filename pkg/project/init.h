// What `project init` needs besides the control plane: the names of the
// subgraphs a supergraph config lists, the variables of a local env file that
// may go into the project's cloud env file, whether that file already
// exists, and the command's result. Nothing here writes a file.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/configdoc/readers.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"

namespace qox::project {

// The result of `project init`: the project name and the subgraph names
// (absent when an existing project was adopted; written as null in JSON and
// as an empty sequence in YAML, never left out).
struct InitOutput {
  std::string Project;
  std::optional<std::vector<std::string>> Subgraphs;
};

// The JSON form, indented by one blank per level (no line end after it).
Result<std::string> InitOutputJSON(const InitOutput& out);
// The YAML form (two-space indent).
Result<std::string> InitOutputYAML(const InitOutput& out);

// The variables a connector receives only when it runs locally (compared
// exactly, letter case included).
inline constexpr const char* reservedConnectorEnvVars[] = {
    "OTEL_EXPORTER_OTLP_ENDPOINT",
    "OTEL_SERVICE_NAME",
    "TRELVO_SERVICE_TOKEN_SECRET",
    "TRELVO_CONNECTOR_PORT",
};

// The `definition.name` of every subgraph config the supergraph config lists,
// in order; each path is joined to the supergraph config's directory. An
// unreadable subgraph config fails with the reader's error under
// "Unable to read Subgraph config file %q: %w".
Result<std::vector<std::string>> GetSubgraphNames(const configdoc::SupergraphDoc& supergraph,
                                                  const log::Logger& logger);

// The names of the local variables that feed a reserved variable of a
// connector listed by a subgraph config of the supergraph config (in no fixed
// order, possibly repeated). Reader errors come back naming the file
// ("Unable to read Subgraph config file %q: %w", "Unable to read Connector
// config file %q: %w").
Result<std::vector<std::string>> getExcludedLocalEnvVars(const std::string& workingDir,
                                                         const std::string& contextName, bool ci,
                                                         const configdoc::SupergraphDoc& supergraph,
                                                         const log::Logger& logger);

// The variables of the env file at envFilePath (relative paths taken as they
// are), minus those getExcludedLocalEnvVars names; values unchanged.
Result<std::map<std::string, std::string>> GetParsedAndFilteredCloudEnvVars(
    const std::string& workingDir, const std::string& envFilePath, const std::string& contextName, bool ci,
    const configdoc::SupergraphDoc& supergraph, const log::Logger& logger);

// Whether something other than a directory is at path. A path whose state
// cannot be learnt (access denied) counts as existing, so that the caller
// refuses rather than overwrites.
bool EnvFileExists(const std::string& path);

// A header-less table: "Project" with the name and, when there are any,
// "Subgraphs" with the names joined by ",".
void RenderInitProjectTable(std::ostream& w, const std::string& project, const std::vector<std::string>& subgraphs);

}  // namespace qox::project
