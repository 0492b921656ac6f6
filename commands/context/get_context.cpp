/*
 * Builds the `context get-context` command, which either lists every context name with the current
 * one marked or, given a name, shows that context's values. The list path reads the names and the
 * current context from the loaded store and renders them as JSON, YAML or a table. The named path
 * overrides the current context in the loaded store and then reuses displayContext, as
 * get-current-context does. The store is not written back in either path.
 */
#include "commands/context/get_context.h"

#include <ostream>

#include "commands/common/flags.h"
#include "commands/context/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/json/json.h"
#include "pkg/table/tables.h"
#include "pkg/yaml/node.h"

namespace qox::commands::context {

using interror::E;

namespace {

// The context list: {contexts, current}.
Err printContextList(std::ostream& out, const output::Format& format, const std::vector<std::string>& names,
                     const std::string& current) {
  // Only an exact JSON or YAML format gets the structured form {contexts: [...], current: name};
  // any other format falls through to the one-column table.
  if (format.Exact() == output::Kind::Json) {
    json::Dom list = json::Dom::array();
    for (const auto& n : names) list.push_back(n);
    json::Dom dom = json::Dom::object();
    dom["contexts"] = std::move(list);
    dom["current"] = current;
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return Errorf("Unable to marshal JSON: %w", text.error());
    out << *text << "\n";
  } else if (format.Exact() == output::Kind::Yaml) {
    std::vector<yaml::Node> items;
    for (const auto& n : names) items.push_back(yaml::Node::Scalar(n));
    yaml::Node doc = yaml::Node::Mapping({yaml::Node::Scalar("contexts"), yaml::Node::Sequence(std::move(items)),
                                          yaml::Node::Scalar("current"), yaml::Node::Scalar(current)});
    auto text = yaml::Emit({doc}, {.Indent = 2});
    if (!text) return Errorf("Unable to marshal YAML: %w", text.error());
    out << *text << "\n";
  } else {
    auto t = table::NewTableWriter(out);
    t->Rich({"Contexts"}, {table::GetHeaderColor()});
    // In the table the current context is marked by a suffix; for example, names [default,
    // staging] with current staging give the rows "default" and "staging (current)".
    for (const auto& n : names) t->Rich({n == current ? Sprintf("%s (current)", n) : n}, {table::GetRowColor()});
    t->Render();
  }
  out.flush();
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetContext(qox::context::ExecutionContext& ec,
                                               std::function<Err(const GetContextOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetContextOptions>();
  cmd->Use = "get-context [name]";
  cmd->GroupID = "contexts";
  cmd->Short = "List contexts or get details of a specific context";
  cmd->Example = commands::GetExamples({
      {"Get list of contexts", "qox context get-context"},
      {"Get details of context 'default'", "qox context get-context default"},
  });
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    // Only args[0] is read; with no argument Name stays empty and the list is printed instead.
    opts->Name = args.empty() ? std::nullopt : std::optional<std::string>(args[0]);
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runGetContext(*opts);
  };
  return cmd;
}

Err runGetContext(const GetContextOptions& opts) {
  const std::string& op = opts.Run.Op;
  auto store = FindAndLoadStore(opts.Getwd, op);
  if (!store) return store.error();
  if (opts.Name) {
    // Making the requested name current in the in-memory store lets GetCurrentContext resolve it;
    // since nothing is written, the saved current context is unchanged.
    if (Err err = store->OverrideCurrentContext(*opts.Name)) return err;
    auto current = store->GetCurrentContext();
    if (!current) return E(op, current.error());
    return displayContext(*opts.Run.Out, opts.Run.OutFormat, *store, current->Values, current->Name);
  }
  std::vector<std::string> names = store->ListContexts();
  auto current = store->GetCurrentContext();
  if (!current) return Errorf("Unable to get current context: %w", current.error());
  return printContextList(*opts.Run.Out, opts.Run.OutFormat, names, current->Name);
}

}  // namespace qox::commands::context
