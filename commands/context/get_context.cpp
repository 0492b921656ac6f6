#include "commands/context/common.h"
#include "commands/context/context.h"
#include "pkg/error/error.h"
#include "pkg/json/json.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/tables.h"
#include "pkg/yaml/node.h"

namespace qox::commands::context {

using interror::E;

namespace {

// The context list: {contexts, current}.
Err printContextList(qox::context::ExecutionContext& ec, const std::vector<std::string>& names,
                     const std::string& current) {
  const std::string& format = ec.OutPutFormat;
  if (format == "json") {
    json::Dom list = json::Dom::array();
    for (const auto& n : names) list.push_back(n);
    json::Dom dom = json::Dom::object();
    dom["contexts"] = std::move(list);
    dom["current"] = current;
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return Errorf("Unable to marshal JSON: %w", text.error());
    ec.Stdout << *text << "\n";
  } else if (format == "yaml") {
    std::vector<yaml::Node> items;
    for (const auto& n : names) items.push_back(yaml::Node::Scalar(n));
    yaml::Node doc = yaml::Node::Mapping({yaml::Node::Scalar("contexts"), yaml::Node::Sequence(std::move(items)),
                                          yaml::Node::Scalar("current"), yaml::Node::Scalar(current)});
    auto text = yaml::Emit({doc}, {.Indent = 2});
    if (!text) return Errorf("Unable to marshal YAML: %w", text.error());
    ec.Stdout << *text << "\n";
  } else {
    auto t = utils::NewTableWriter(ec.Stdout);
    t->Rich({"Contexts"}, {utils::GetHeaderColor()});
    for (const auto& n : names) t->Rich({n == current ? Sprintf("%s (current)", n) : n}, {utils::GetRowColor()});
    t->Render();
  }
  ec.Stdout.flush();
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> GetContext(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "get-context [name]";
  cmd->GroupID = "contexts";
  cmd->Short = "List contexts or get details of a specific context";
  cmd->Example = utils::GetExamples({
      {"Get list of contexts", "qox context get-context"},
      {"Get details of context 'default'", "qox context get-context default"},
  });
  cmd->RunE = [&ec](cli::Command& c, const cli::Args& args) -> Err {
    std::string op = utils::GenOpName(c, "RunE");
    auto store = FindAndLoadStore(ec, op);
    if (!store) return store.error();
    if (!args.empty()) {
      if (Err err = store->OverrideCurrentContext(args[0])) return err;
      auto current = store->GetCurrentContext();
      if (!current) return E(op, current.error());
      return displayContext(ec, *store, current->Values, current->Name);
    }
    std::vector<std::string> names = store->ListContexts();
    auto current = store->GetCurrentContext();
    if (!current) return Errorf("Unable to get current context: %w", current.error());
    return printContextList(ec, names, current->Name);
  };
  return cmd;
}

}  // namespace qox::commands::context
