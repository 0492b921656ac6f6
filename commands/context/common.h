// What the `context` commands share: finding the project and loading its
// context store, and showing one context.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"
#include "pkg/output/format.h"
#include "pkg/projectdir/context.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}

namespace qox::commands::context {

// The texts of a command of the contexts group that takes one <name>.
struct ContextNameCmdText {
  std::string Use;
  std::string Short;
  std::pair<std::string, std::string> Example;  // what it does, the command line
};
// That command (`create-context`, `set-current-context`): its RunE fills the
// options' Name from the argument and their Run and Getwd from the run,
// then calls runF when given, else run. Made for CreateContextOptions and
// SetCurrentContextOptions.
template <class Options>
std::unique_ptr<cli::Command> NewContextNameCmd(qox::context::ExecutionContext& ec, const ContextNameCmdText& text,
                                                std::function<Err(const Options&)> runF, Err (*run)(const Options&));

// Makes name the store's current context and writes the store; logs
// "Current context set to %q.".
Err SetCurrentAndWrite(projectdir::ProjectContext& store, const std::string& name, const std::string& op,
                       const log::Logger& logger);

// The "(Allowed keys: ...)" list of the key commands' use lines.
std::string AllowedKeysText();

// The project root found upward from the working directory (getwd);
// failures are records with op.
Result<std::string> FindProjectRoot(const projectdir::Getwd& getwd, const std::string& op);
// The root's context store; a failure is a record with op wrapping
// "Unable to read context: %w". A command that writes the store back loads it
// forUpdate: the store then holds the file's lock until it goes.
Result<projectdir::ProjectContext> LoadStore(const projectdir::Getwd& getwd, const std::string& op,
                                             const std::string& root, bool forUpdate = false);
// Both of the above.
Result<projectdir::ProjectContext> FindAndLoadStore(const projectdir::Getwd& getwd, const std::string& op,
                                                    bool forUpdate = false);

// The store with the context named by --context selected (the current one
// when empty), refusing a key the store does not know: what `get` and `unset`
// start with.
Result<projectdir::ProjectContext> LoadStoreForKey(const projectdir::Getwd& getwd, const std::string& op,
                                                   const std::string& contextName, const std::string& key,
                                                   bool forUpdate = false);

// Prints a context on out in the output format: exactly "json" or "yaml"
// print {values, name} with absolute paths; anything else a table with the
// name first and paths relative to the working directory.
Err displayContext(std::ostream& out, const output::Format& format, const projectdir::ProjectContext& store,
                   const std::map<std::string, std::string>& values, const std::string& name);

}  // namespace qox::commands::context
