/*
 * Builds the `context set` command: exactly two arguments, key and value, plus the --context flag,
 * are copied into shared options at run time. Unlike get and unset, runSet loads no store itself.
 * It finds the project root and hands the root, context name, key, working-directory callback and
 * value to projectdir::SetInProjectContext.
 */
#include "commands/context/set.h"

#include "commands/common/flags.h"
#include "commands/context/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> NewCmdSet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const SetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<SetOptions>();
  cmd->Use = Sprintf("set <key> <value> (Allowed keys: %s)", AllowedKeysText());
  cmd->GroupID = "key-values";
  cmd->Short = "Set the value of a key in the context";
  cmd->Long = "Set default value of keys to be used in QOX CLI commands";
  cmd->Example = commands::GetExamples({
      {"Set the Project name in the context", "qox context set project foo-bar-1234"},
      {"Set the local Supergraph config file path in the context",
       "qox context set supergraph ./supergraph.local.yaml"},
      {"Set the Subgraph config file path in the context", "qox context set subgraph ./app/subgraph.yaml"},
  });
  cmd->Args = commands::ExactTwoArgs("key", "value");
  commands::AddContextFlag(*cmd, &opts->ContextName);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Key = args[0];
    opts->Value = args[1];
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runSet(*opts);
  };
  return cmd;
}

Err runSet(const SetOptions& opts) {
  const std::string& op = opts.Run.Op;
  // A project root that cannot be found ends the command before anything is changed.
  auto root = FindProjectRoot(opts.Getwd, op);
  if (!root) return root.error();
  // The working-directory callback goes along with the root; the raw argument text is wrapped in
  // types::Value, and any failure from the setter is tagged with the operation name.
  if (Err err = projectdir::SetInProjectContext(*root, opts.ContextName, opts.Key, opts.Getwd, types::Value(opts.Value)))
    return E(op, err);
  opts.Run.Logger->Info().Msgf("Key %q set to %q in the context successfully", opts.Key, opts.Value);
  return {};
}

}  // namespace qox::commands::context
