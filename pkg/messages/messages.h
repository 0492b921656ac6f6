// Texts that several commands share: errors for missing or unreadable config
// files and project names, the sanitiser for control-plane errors, the log
// texts for created files, and paths shown relative to the working directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/errs/errs.h"

namespace qox::messages {

// Compared by identity through the error chain.
extern const Err ErrSupergraphConfigNotFound;  // "Supergraph config file not found"
extern const Err ErrSubgraphConfigNotFound;    // "Subgraph config file not found"
extern const Err ErrProjectNameNotFound;       // "Project name not found"

Err ProjectNameMissingErr();
Err SuperGraphConfigMissingErr();
Err SubgraphConfigMissingErr();
// "Unable to read Supergraph config file %q: %w" (relative path), or
// "Unable to read Supergraph config: %w" without a path.
Err SuperGraphConfigReadErr(const Err& cause, std::string_view path);
Err SubgraphConfigReadErr(const Err& cause, std::string_view path);
// The missing-file error when the cause's chain holds
// ErrSupergraphConfigNotFound, else the read error with the file path
// recorded on the supergraph document (empty when none).
Err SuperGraphConfigErr(const Err& cause, std::string_view recordedPath);
Err SubgraphConfigErr(const Err& cause, std::string_view path);
Err ConnectorConfigMissingErr(std::string_view flagName);
Err InvalidUserSessionErr();
Err ProjectNameInvalidErr(std::string_view projectName);
Err SubgraphNotFoundInProjectErr(std::string_view subgraph, std::string_view project);
Err FlagNotSupportedErr(std::string_view flag);
Err OutputFormatNotSupportedErr(std::string_view format);
Err DependentFlagErr(std::string_view flag, std::string_view requiredFlag);
Err ObjectArgsTooManyErr(std::string_view objectKind);
std::string FileCreatedMsg(std::string_view path);
std::string DirCreatedMsg(std::string_view path);

// The error to show for a failed control-plane call: an unauthorised session
// and (with a project name) a refused operation get their own messages.
Err SanitizeApiErr(const Err& err, std::string_view projectName);

}  // namespace qox::messages
