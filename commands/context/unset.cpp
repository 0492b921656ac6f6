#include "commands/context/common.h"
#include "commands/context/context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> Unset(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  auto contextName = std::make_shared<std::string>();
  cmd->Use = Sprintf("unset <key> (Allowed keys: %s)", AllowedKeysText());
  cmd->GroupID = "key-values";
  cmd->Short = "Unset the value of a key in the context";
  cmd->Example = utils::GetExamples({
      {"Unset the Project name set in the context", "qox context unset project"},
      {"Unset the Supergraph config file path set in the context", "qox context unset supergraph"},
  });
  cmd->Args = utils::ExactOneArg("key");
  utils::AddContextFlag(*cmd, contextName.get());
  cmd->RunE = [&ec, contextName](cli::Command& c, const cli::Args& args) -> Err {
    std::string op = utils::GenOpName(c, "RunE");
    const std::string& key = args[0];
    auto store = LoadStoreForKey(ec, op, *contextName, key, /*forUpdate=*/true);
    if (!store) return store.error();
    if (Err err = store->Unset(key)) return E(op, Errorf("Failed to unset %q: %w", key, err));
    if (Err err = store->Write()) return E(op, Errorf("Failed to write context: %w", err));
    ec.Logger.Info().Msgf("Key %q removed from the context successfully", key);
    return {};
  };
  return cmd;
}

}  // namespace qox::commands::context
