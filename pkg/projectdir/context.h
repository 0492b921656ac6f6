// The project context store: loads ".trelvo/context.yaml" of a project, reads
// and changes the keys of one selected context, manages contexts and scripts,
// and writes the document back whole (atomically). Nothing reaches the disk
// until Write (or InitProjectContext, SetInProjectContext) is called.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/context/context.h"
#include "pkg/types/value.h"

namespace qox::fsutil {
class DocumentLock;
}

namespace qox::projectdir {

// The working directory against which Set resolves relative paths.
using Getwd = std::function<Result<std::string>()>;

// A Getwd that asks the process.
Getwd ProcessGetwd();

// Context keys. The key table below is the single authority on valid keys.
inline constexpr const char* kKeyProject = "project";
inline constexpr const char* kKeySupergraph = "supergraph";
inline constexpr const char* kKeySubgraph = "subgraph";
inline constexpr const char* kKeyLocalEnvFile = "localEnvFile";
inline constexpr const char* kKeyCloudEnvFile = "cloudEnvFile";
inline constexpr const char* kKeySelfHostedDataPlane = "selfHostedDataPlane";

// Every allowed key, mapped to whether it holds a path.
const std::map<std::string, bool, std::less<>>& ContextKeyTable();
std::vector<std::string> AllowedContextKeys();

// projectDir/.trelvo/context.yaml
std::string ContextPath(const std::string& projectDir);

// The selected context of a store: its name and the values found in it.
struct CurrentContext {
  std::string Name;
  std::map<std::string, std::string> Values;
};

// The command lines of a "docker-start" script for the given compose file;
// a compose file name that is not plain is quoted for each shell.
struct ScriptLines {
  std::string Bash, Powershell;
};
ScriptLines DockerStartScript(const std::string& composeFile);
inline constexpr const char* kDockerStartScript = "docker-start";
inline constexpr const char* kDefaultComposeFile = "compose.yaml";

class ProjectContext {
 public:
  // The selected context's value of key: text, a path key as an absolute
  // path, the boolean as "true"/"false". nullopt when not found.
  std::optional<std::string> Get(std::string_view key) const;
  // Sets key in the selected context (creating the context when it is not
  // defined). value is text; selfHostedDataPlane also takes a boolean.
  Err Set(std::string_view key, const types::Value& value);
  // Removes key from the selected context; never fails.
  Err Unset(std::string_view key);
  bool IsValidKey(std::string_view key) const;
  bool IsPath(std::string_view key) const;
  // Adds an empty context; an empty name, one that is not UTF-8 or one that
  // exists is refused.
  Err CreateContext(const std::string& name);
  std::vector<std::string> ListContexts() const;
  Result<CurrentContext> GetCurrentContext() const;
  // Selects a context for this store only; "" keeps the document's current.
  Err OverrideCurrentContext(const std::string& name);
  // Changes the document's current context; the store's selection stays.
  Err SetCurrentContext(const std::string& name);
  void CreateOrAddScript(const std::string& name, const std::string& bash, const std::string& powershell);
  // The script's command line for this platform's shell (the bash line).
  Result<std::string> GetScript(const std::string& name) const;
  const std::string& GetVersion() const { return data_.Version.Val; }
  void SetVersion(std::string version) { data_.Version.Val = std::move(version); }
  Err Write() const;

  const std::string& ProjectDir() const { return projectDir_; }
  const std::string& SelectedContext() const { return currentContext_; }
  const std::string& Path() const { return path_; }
  const types::context::ProjectContext& Data() const { return data_; }

 private:
  friend Result<ProjectContext> GetProjectContext(const std::string& projectDir, Getwd getwd);
  friend Result<ProjectContext> GetProjectContextForUpdate(const std::string& projectDir, Getwd getwd);
  friend Err InitProjectContext(const std::string&, const std::string&, const std::map<std::string, std::string>&,
                                const log::Logger&);
  friend ProjectContext NewProjectContext(const std::string& projectDir, Getwd getwd,
                                          types::context::ProjectContext data);
  ProjectContext(std::string projectDir, Getwd getwd, types::context::ProjectContext data);

  using ContextMap = types::Map<types::context::ContextV2Config>;
  const ContextMap* Contexts() const;
  const types::context::ContextV2Config* Selected() const;
  std::string RelPathForMessages(const std::string& path) const;

  std::string projectDir_;
  Getwd getwd_;
  std::string currentContext_;
  types::context::ProjectContext data_;
  std::string path_;
  // Held by a store loaded for a change, from the read until the store goes.
  std::shared_ptr<fsutil::DocumentLock> lock_;
};

// Loads the context file of the project at projectDir.
Result<ProjectContext> GetProjectContext(const std::string& projectDir, Getwd getwd);

// Loads the context file for a change: the store holds the file's lock (see
// fsutil::LockDocument) from before the read until it is dropped, so that its
// Write replaces exactly what it read. Every command that writes the store
// back loads it this way; readers need no lock (writes are atomic).
Result<ProjectContext> GetProjectContextForUpdate(const std::string& projectDir, Getwd getwd);

// A store of a document made in memory, not read from the project: a file
// built with several changes reaches the disk whole, in its one Write.
ProjectContext NewProjectContext(const std::string& projectDir, Getwd getwd, types::context::ProjectContext data);

// Replaces the project's context file with a new "v3" document whose current
// context is contextName, holding the given keys (path values stored relative
// to ".trelvo") and the "docker-start" script. Logs "Created file" when the
// file is new. The file is written once, atomically: a failure leaves any old
// file as it was.
Err InitProjectContext(const std::string& projectDir, const std::string& contextName,
                       const std::map<std::string, std::string>& values, const log::Logger& logger);

// Loads the context file (for a change when forUpdate), selects contextName
// ("" for the current one) and refuses a key the store does not know: the
// steps every command on one key starts with. Failures: "Unable to read
// context: %w", "Unable to use context %q: %w", "Key %q is invalid".
Result<ProjectContext> GetProjectContextForKey(const std::string& projectDir, const std::string& contextName,
                                               std::string_view key, Getwd getwd, bool forUpdate);

// Loads the context file for a change, selects contextName ("" for the
// current one), sets key to value and writes the file back.
Err SetInProjectContext(const std::string& projectDir, const std::string& contextName, std::string_view key,
                        Getwd getwd, const types::Value& value);

}  // namespace qox::projectdir
