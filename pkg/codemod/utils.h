// What the project-upgrade codemods share: finding the supergraph configs at a
// project root, the naming rules of supergraph, subgraph and connector config
// files, paths between a supergraph file and a generator root, the subgraph
// and connector configs of a project, the env-file questions, and reading old
// documents and writing whole documents back.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/connector/v1/v1.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/subgraph/v1/v1.h"

namespace qox::codemod {

// "invalid trelvo project directory": the directory is not a project of the
// expected version. Compared by identity.
extern const Err ErrInvalidProjectDirectory;

// The choices added after the detected files of a file question.
inline constexpr const char* kProvidePathManually = "Provide path manually";
inline constexpr const char* kSkip = "Skip";

// The supergraph configs at the root of a project.
struct SupergraphFiles {
  std::vector<std::string> Valid;    // named supergraph[.<name>].yaml/yml
  std::vector<std::string> Invalid;  // of the wanted kind and version, but named otherwise
};

// The supergraph configs of version supergraphVersion directly in dir (not
// its subdirectories), in name order, after checking that dir is a project
// whose project file holds exactly `version: <projectVersion>`.
Result<SupergraphFiles> IdentifySupergraphs(const std::string& dir, const std::string& supergraphVersion,
                                            const std::string& projectVersion);
// Whether dir holds a project file with the one key `version` set to version.
Result<bool> isTrelvoDir(const std::string& dir, const std::string& version);
// Whether the ".yaml"/".yml" file at path is a supergraph config of version.
Result<bool> isSupergraph(const std::string& path, const std::string& version);

bool IsSupergraphNameValid(std::string_view baseName);
// The <name> of ".../supergraph.<name>.yaml" ("" when there is none).
std::string GetSupergraphConfigName(std::string_view path);
// The <name> of ".../subgraph.<name>.yaml" ("" when there is none).
std::string GetSubgraphConfigName(std::string_view path);
// The config name, or "default".
std::string GetContextNameForSupergraphConfig(std::string_view path);
// supergraph.cloud.yaml -> subgraph.cloud.yaml, supergraph.yml -> subgraph.yaml.
std::string GetSubgraphConfigFileName(std::string_view supergraphFileName);

// path (relative to the supergraph file's directory unless absolute) made
// relative to the generator root genRoot (itself relative to that directory
// unless absolute). An absolute path comes back unchanged.
Result<std::string> TransformToGenRootPath(const std::string& supergraphFile, const std::string& genRoot,
                                           const std::string& path);
// The generator root joined with path, and the same relative to the
// supergraph file's directory.
struct SupergraphDirPath {
  std::string Full, Rel;
};
Result<SupergraphDirPath> TransformToSupergraphDirPath(const std::string& supergraphFile, const std::string& genRoot,
                                                       const std::string& path);

// The subgraph configs the (v2) supergraph configs list, each once, in order.
Result<std::vector<std::string>> GetSubgraphFilePathsUnderSupergraphs(const std::vector<std::string>& supergraphs,
                                                                      const std::string& workingDir,
                                                                      const log::Logger& logger);

// connector.yaml, connector.<name>.yaml (the rule is not anchored).
bool IsConnectorConfigFileName(std::string_view name);
// The connector config files in dir: those with "local" in the name first.
Result<std::vector<std::string>> GetConnectorFiles(const std::string& dir);
// Every entry beginning with ".env" beside the config file, in name order.
Result<std::vector<std::string>> DetectEnvFilesInDir(const std::string& configFile);
// The items containing text first, then the others; each group keeps its order.
std::vector<std::string> ReorderChoices(const std::vector<std::string>& items, std::string_view text);

// Asks for an env file path relative to the config file's directory; "" when
// the answer is empty. A named file must exist.
Result<std::string> PromptUserToInputEnvFile(const std::string& configFile, const cmdprompter::Terminal& term = {});
// Asks which env file the config uses: a detected one, one typed in, or none
// (""). supergraphFile may be empty.
Result<std::string> PromptEnvFileForSubgraph(const std::string& subgraphFile, const std::string& supergraphFile,
                                             const log::Logger& logger, const cmdprompter::Terminal& term = {});
Result<std::string> PromptEnvFileForConnector(const std::string& connectorFile, const std::string& supergraphFile,
                                              const log::Logger& logger, const cmdprompter::Terminal& term = {});

// Flushes out and asks "Continue?" (default yes): the question every upgrade
// step asks after saying what it will do. "prompt error: %w" on failure.
Result<bool> AskToContinue(std::ostream& out, const cmdprompter::Terminal& term = {});

// The files as a list on out: each one's path relative to the working
// directory after the bullet, on a line of its own, in the style. The line is
// shown escaped (cmdprompter::Styled), so that a file name from the user's
// project never sends the terminal a control sequence or a line of its own.
void WriteFileList(std::ostream& out, std::string_view bullet, const std::vector<std::string>& files,
                   cmdprompter::Style style = cmdprompter::Style::Plain);

// Shows the badly named supergraph configs on out and asks whether to go on
// without them. A prompt failure gives "prompt error: %w".
Result<bool> ConfirmIgnoringBadlyNamedFiles(std::ostream& out, const std::vector<std::string>& badlyNamed,
                                            const cmdprompter::Terminal& term = {});

// Old documents, read whole (errors unwrapped).
Result<types::subgraph::v1::SubgraphV1> ParseV1Subgraph(const std::string& path);
Result<types::connector::v1::ConnectorV1> ParseV1Connector(const std::string& path);

// Writes the document whole to path (two-space indent), atomically: a new
// file gets mode 0644, an existing one keeps its mode.
Err WriteBackNewConfig(const types::SrcInfo<types::subgraph::Subgraph>& doc, const std::string& path);
Err WriteBackNewConfig(const types::SrcInfo<types::connector::Connector>& doc, const std::string& path);

// The env file a config names itself (logged as used), joined to the
// config's directory unless absolute; nullopt when it names none.
std::optional<std::string> ConfiguredEnvFile(const types::Opt<std::string>& envFile, const std::string& configFile,
                                             const log::Logger& logger);
// An env mapping of every variable of the env file to itself; nullopt (and
// an info line) when the file holds none.
Result<std::optional<types::subgraph::EnvMapping>> EnvMappingFromEnvFile(const std::string& envFile,
                                                                         const log::Logger& logger);

// Helpers of the codemods: the path shown to users (relative to the working
// directory when that can be worked out), a path joined to base unless
// absolute, and a directory's entries in name order.
std::string RelToWd(const std::string& path);
// Whether the base name's extension (from its last ".") is ".yaml" or ".yml".
bool HasYAMLExtension(const std::string& path);
std::string JoinUnlessAbs(const std::string& base, const std::string& path);
struct DirEntry {
  std::string Name;
  bool IsDir = false;  // a directory itself, not a link to one
};
// Failures read "open DIR: <reason>".
Result<std::vector<DirEntry>> ReadDirSorted(const std::string& dir);

}  // namespace qox::codemod
