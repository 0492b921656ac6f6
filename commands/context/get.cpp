/*
 * Builds the `context get` command and runs it. At run time the key and the --context flag are
 * gathered into shared options, and the store for that context and key is loaded. The value is
 * then printed as a one-row table in the chosen output format; a path value is shown relative to
 * the working directory when a relative form can be made.
 */
#include "commands/context/get.h"

#include "commands/common/flags.h"
#include "commands/context/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetOptions>();
  cmd->Use = Sprintf("get <key> (Allowed keys: %s)", AllowedKeysText());
  cmd->GroupID = "key-values";
  cmd->Short = "Get the value of a key in the context";
  cmd->Example = commands::GetExamples({
      {"Get the Project name set in the context", "qox context get project"},
      {"Get the Supergraph config file path set in the context", "qox context get supergraph"},
  });
  cmd->Args = commands::ExactOneArg("key");
  commands::AddContextFlag(*cmd, &opts->ContextName);
  // opts is shared with this lambda, so the field bound by AddContextFlag and the fields filled
  // here are the same object runGet receives; Getwd asks ec for the directory each time it is
  // called.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Key = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runGet(*opts);
  };
  return cmd;
}

Err runGet(const GetOptions& opts) {
  const std::string& op = opts.Run.Op;
  const std::string& key = opts.Key;
  auto store = LoadStoreForKey(opts.Getwd, op, opts.ContextName, key);
  if (!store) return store.error();
  auto value = store->Get(key);
  if (!value) return E(op, Errorf("Key %q is not set.", key));
  std::string shown = *value;
  if (store->IsPath(key)) {
    auto wd = opts.Getwd();
    if (!wd) return E(op, Errorf("Failed to get current working directory: %w", wd.error()));
    // When RelPath gives no result, the stored value is printed as it is.
    if (auto rel = fsutil::RelPath(*wd, shown)) shown = *rel;
  }
  if (Err err = table::SimpleTable({{key, shown}}, *opts.Run.Out, opts.Run.OutFormat)) return E(op, err);
  return {};
}

}  // namespace qox::commands::context
