// What the `context` commands share: finding the project and loading its
// context store, and showing one context.
#pragma once

#include <map>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"
#include "pkg/errs/errs.h"
#include "pkg/projectdir/context.h"

namespace qox::commands::context {

// The "(Allowed keys: ...)" list of the key commands' use lines.
std::string AllowedKeysText();

// The project root found upward from the working directory; failures are
// records with op.
Result<std::string> FindProjectRoot(qox::context::ExecutionContext& ec, const std::string& op);
// The root's context store; a failure is a record with op wrapping
// "Unable to read context: %w". A command that writes the store back loads it
// forUpdate: the store then holds the file's lock until it goes.
Result<projectdir::ProjectContext> LoadStore(qox::context::ExecutionContext& ec, const std::string& op,
                                             const std::string& root, bool forUpdate = false);
// Both of the above.
Result<projectdir::ProjectContext> FindAndLoadStore(qox::context::ExecutionContext& ec, const std::string& op,
                                                    bool forUpdate = false);

// The store with the context named by --context selected (the current one
// when empty), refusing a key the store does not know: what `get` and
// `unset` start with.
Result<projectdir::ProjectContext> LoadStoreForKey(qox::context::ExecutionContext& ec, const std::string& op,
                                                   const std::string& contextName, const std::string& key,
                                                   bool forUpdate = false);

// Prints a context in the --out form: exactly "json" or "yaml" print
// {values, name} with absolute paths; anything else a table with the name
// first and paths relative to the working directory.
Err displayContext(qox::context::ExecutionContext& ec, const projectdir::ProjectContext& store,
                   const std::map<std::string, std::string>& values, const std::string& name);

}  // namespace qox::commands::context
