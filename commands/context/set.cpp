#include "commands/context/common.h"
#include "commands/context/context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> Set(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  auto contextName = std::make_shared<std::string>();
  cmd->Use = Sprintf("set <key> <value> (Allowed keys: %s)", AllowedKeysText());
  cmd->GroupID = "key-values";
  cmd->Short = "Set the value of a key in the context";
  cmd->Long = "Set default value of keys to be used in QOX CLI commands";
  cmd->Example = utils::GetExamples({
      {"Set the Project name in the context", "qox context set project foo-bar-1234"},
      {"Set the local Supergraph config file path in the context", "qox context set supergraph ./supergraph.local.yaml"},
      {"Set the Subgraph config file path in the context", "qox context set subgraph ./app/subgraph.yaml"},
  });
  cmd->Args = utils::ExactTwoArgs("key", "value");
  utils::AddContextFlag(*cmd, contextName.get());
  cmd->RunE = [&ec, contextName](cli::Command& c, const cli::Args& args) -> Err {
    std::string op = utils::GenOpName(c, "RunE");
    const std::string& key = args[0];
    const std::string& value = args[1];
    auto root = FindProjectRoot(ec, op);
    if (!root) return root.error();
    Err err = projectdir::SetInProjectContext(
        *root, *contextName, key, [&ec]() { return ec.GetCurrentWorkingDir(); }, types::Value(value));
    if (err) return E(op, err);
    ec.Logger.Info().Msgf("Key %q set to %q in the context successfully", key, value);
    return {};
  };
  return cmd;
}

}  // namespace qox::commands::context
