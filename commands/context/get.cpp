#include "commands/context/common.h"
#include "commands/context/context.h"
#include "pkg/error/error.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/messages.h"
#include "pkg/utils/tables.h"

namespace qox::commands::context {

using interror::E;

std::unique_ptr<cli::Command> Get(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  auto contextName = std::make_shared<std::string>();
  cmd->Use = Sprintf("get <key> (Allowed keys: %s)", AllowedKeysText());
  cmd->GroupID = "key-values";
  cmd->Short = "Get the value of a key in the context";
  cmd->Example = utils::GetExamples({
      {"Get the Project name set in the context", "qox context get project"},
      {"Get the Supergraph config file path set in the context", "qox context get supergraph"},
  });
  cmd->Args = utils::ExactOneArg("key");
  utils::AddContextFlag(*cmd, contextName.get());
  cmd->RunE = [&ec, contextName](cli::Command& c, const cli::Args& args) -> Err {
    std::string op = utils::GenOpName(c, "RunE");
    const std::string& key = args[0];
    auto store = LoadStoreForKey(ec, op, *contextName, key);
    if (!store) return store.error();
    auto value = store->Get(key);
    if (!value) return E(op, Errorf("Key %q is not set.", key));
    std::string shown = *value;
    if (store->IsPath(key)) {
      auto wd = ec.GetCurrentWorkingDir();
      if (!wd) return E(op, Errorf("Failed to get current working directory: %w", wd.error()));
      if (auto rel = utils::RelPath(*wd, shown)) shown = *rel;
    }
    if (Err err = utils::SimpleTable({{key, shown}}, ec.Stdout, ec.OutPutFormat)) return E(op, err);
    return {};
  };
  return cmd;
}

}  // namespace qox::commands::context
