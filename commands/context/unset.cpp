/*
 * Builds the `context unset` command: one key argument and the --context flag are copied into
 * shared options at run time. runUnset loads the store for that context and key with forUpdate
 * set, removes the key, writes the store back and logs the removal.
 */
#include "commands/context/unset.h"

#include "commands/common/flags.h"
#include "commands/context/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> NewCmdUnset(qox::context::ExecutionContext& ec,
                                          std::function<Err(const UnsetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UnsetOptions>();
  cmd->Use = Sprintf("unset <key> (Allowed keys: %s)", AllowedKeysText());
  cmd->GroupID = "key-values";
  cmd->Short = "Unset the value of a key in the context";
  cmd->Example = commands::GetExamples({
      {"Unset the Project name set in the context", "qox context unset project"},
      {"Unset the Supergraph config file path set in the context", "qox context unset supergraph"},
  });
  cmd->Args = commands::ExactOneArg("key");
  commands::AddContextFlag(*cmd, &opts->ContextName);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Key = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runUnset(*opts);
  };
  return cmd;
}

Err runUnset(const UnsetOptions& opts) {
  const std::string& op = opts.Run.Op;
  const std::string& key = opts.Key;
  auto store = LoadStoreForKey(opts.Getwd, op, opts.ContextName, key, /*forUpdate=*/true);
  if (!store) return store.error();
  // The key is removed from the loaded store first; the file changes only if the following Write
  // succeeds, so an Unset error leaves it untouched.
  if (Err err = store->Unset(key)) return E(op, Errorf("Failed to unset %q: %w", key, err));
  if (Err err = store->Write()) return E(op, Errorf("Failed to write context: %w", err));
  opts.Run.Logger->Info().Msgf("Key %q removed from the context successfully", key);
  return {};
}

}  // namespace qox::commands::context
