// Values a command takes from a flag or else from the project context: the
// supergraph, subgraph and connector config files, env files, the target env
// file, the control-plane project name and the self-hosted switch.
//
// The rule is the same everywhere: a non-blank flag wins; with --ci the
// context is not read at all; otherwise the project root is found upward
// from the working directory (or from a given config file's directory), its
// ".trelvo/context.yaml" is loaded, the context named by --context (empty:
// the file's current one) is selected for this run only, and the key is read.
//
//   auto files = ctxutils::GetEnvFiles(ec, envFileFlags, ctxutils::LocalEnvFile, contextName, ci, "");
//   auto project = ctxutils::GetProjectNameFromFlagOrContextYAML(ec, projectFlag, "", contextName, ci);
//   if (!project && Is(project.error(), messages::ErrProjectNameNotFound)) ...
//
// Commands take them as one record bound to the execution context
// (lookups.h: ctxutils::MakeLookups).
#pragma once

#include <string>
#include <vector>

#include "pkg/configdoc/connector.h"
#include "pkg/configdoc/readers.h"
#include "pkg/context/ctxutils/lookups.h"
#include "pkg/context/execution_context.h"
#include "pkg/errs/errs.h"
#include "pkg/projectdir/context.h"

namespace qox::ctxutils {

// "\"target-env-file\" flag not provided": no target env file anywhere.
// Compared by identity through the error chain.
extern const Err ErrTargetEnvFileNotProvided;

// The hint key under which a run remembers the context-upgrade hint.
inline constexpr const char* kUpgradeCodemodV2ToV3Hint = "UpgradeCodemodV2ToV3Hint";

// The absolute project root found upward from the working directory, or from
// configPath's directory when one is given.
Result<std::string> GetProjectDir(qox::context::ExecutionContext& ec, const std::string& configPath);

// The context store of that project. A "v2" context file prints the upgrade
// hint once per run (on standard error) and is returned all the same.
Result<projectdir::ProjectContext> ReadProjectContext(qox::context::ExecutionContext& ec,
                                                      const std::string& configPath);

// The supergraph document of the flag (relative to the working directory),
// else of the selected context; errors come back unchanged.
Result<configdoc::SupergraphDoc> GetSupergraphConfig(qox::context::ExecutionContext& ec,
                                                             const std::string& supergraphFlag,
                                                             const std::string& contextName, bool ci);
// The same for the subgraph document; the document may come with an error
// that does not void it (an unsupported version).
configdoc::SubgraphRead GetSubgraphConfig(qox::context::ExecutionContext& ec, const std::string& subgraphFlag,
                                                  const std::string& contextName, bool ci);
// The file path of that subgraph document; an error when it cannot be read
// ("Subgraph config file not found" when there is none).
Result<std::string> GetSubgraphConfigPath(qox::context::ExecutionContext& ec, const std::string& subgraphFlag,
                                          const std::string& contextName, bool ci);

// The connector document of the flag only (never from the context).
// The document may come with an error that does not void it.
configdoc::ConnectorRead GetConnectorConfig(qox::context::ExecutionContext& ec, const std::string& connectorFlag);
// The `subgraph` of that document's definition.
Result<std::string> GetSubgraphNameFromConnectorConfig(qox::context::ExecutionContext& ec,
                                                       const std::string& connectorFlag);

// The env-file flags made absolute, in order; else the context's env file of
// the given type; else nothing. A missing or unreadable context is no error.
Result<std::vector<std::string>> GetEnvFiles(qox::context::ExecutionContext& ec,
                                             const std::vector<std::string>& envFileFlags, const EnvFileType& type,
                                             const std::string& contextName, bool ci, const std::string& configPath);

// One absolute target env file, or ErrTargetEnvFileNotProvided.
Result<std::string> GetTargetEnvFile(qox::context::ExecutionContext& ec, const EnvFileType& type,
                                     const std::string& targetEnvFileFlag, const std::string& contextName,
                                     const std::string& configPath, bool ci);

// The trimmed flag value, else the context's "project"; else
// messages::ErrProjectNameNotFound (unwrapped). A non-empty flag value is
// recorded as the usage event's "project_name".
Result<std::string> GetProjectNameFromFlagOrContextYAML(qox::context::ExecutionContext& ec,
                                                        const std::string& projectFlag,
                                                        const std::string& configPath,
                                                        const std::string& contextName, bool ci);

// The flag when set on the command line, else the context's
// "selfHostedDataPlane" (false when absent). Unlike the others, an unreadable
// context, an unknown context name or a malformed value is an error.
Result<bool> GetIsSelfHostedFromFlagOrContext(qox::context::ExecutionContext& ec, bool flagValue, bool flagSet,
                                              const std::string& configPath, const std::string& contextName,
                                              bool ci);

}  // namespace qox::ctxutils
