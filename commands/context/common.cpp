#include "commands/context/common.h"

#include "pkg/error/error.h"
#include "pkg/json/json.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/utils/messages.h"
#include "pkg/utils/tables.h"
#include "pkg/yaml/node.h"

namespace qox::commands::context {

using interror::E;

std::string AllowedKeysText() {
  std::string out;
  for (const auto& key : projectdir::AllowedContextKeys()) {
    if (!out.empty()) out += ", ";
    out += key;
  }
  return out;
}

Result<std::string> FindProjectRoot(qox::context::ExecutionContext& ec, const std::string& op) {
  auto wd = ec.GetCurrentWorkingDir();
  if (!wd) return Fail(E(op, wd.error()));
  auto [root, err] = projectdir::FindFullyQualifiedProjectDir(*wd);
  if (err) return Fail(E(op, err));
  return root;
}

Result<projectdir::ProjectContext> LoadStore(qox::context::ExecutionContext& ec, const std::string& op,
                                             const std::string& root) {
  auto store = projectdir::GetProjectContext(root, [&ec]() { return ec.GetCurrentWorkingDir(); });
  if (!store) return Fail(E(op, Errorf("Unable to read context: %w", store.error())));
  return store;
}

Result<projectdir::ProjectContext> FindAndLoadStore(qox::context::ExecutionContext& ec, const std::string& op) {
  auto root = FindProjectRoot(ec, op);
  if (!root) return Fail(root.error());
  return LoadStore(ec, op, *root);
}

Result<projectdir::ProjectContext> LoadStoreForKey(qox::context::ExecutionContext& ec, const std::string& op,
                                                   const std::string& contextName, const std::string& key) {
  auto store = FindAndLoadStore(ec, op);
  if (!store) return store;
  if (Err err = store->OverrideCurrentContext(contextName)) {
    return Fail(E(op, Errorf("Unable to use context %q: %w", contextName, err)));
  }
  if (!store->IsValidKey(key)) return Fail(E(op, Errorf("Key %q is invalid", key)));
  return store;
}

Err displayContext(qox::context::ExecutionContext& ec, const projectdir::ProjectContext& store,
                   const std::map<std::string, std::string>& values, const std::string& name) {
  const std::string& format = ec.OutPutFormat;
  if (format == "json") {
    json::Dom v = json::Dom::object();
    for (const auto& [k, val] : values) v[k] = val;  // byte order
    json::Dom dom = json::Dom::object();
    dom["values"] = std::move(v);
    dom["name"] = name;
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return Errorf("Unable to marshal JSON: %w", text.error());
    ec.Stdout << *text << "\n";
  } else if (format == "yaml") {
    std::vector<std::pair<std::string, std::string>> sorted(values.begin(), values.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return yaml::NaturalLess(a.first, b.first); });
    std::vector<yaml::Node> kv;
    for (const auto& [k, val] : sorted) {
      kv.push_back(yaml::Node::Scalar(k));
      kv.push_back(yaml::Node::Scalar(val));
    }
    yaml::Node doc = yaml::Node::Mapping({yaml::Node::Scalar("values"), yaml::Node::Mapping(std::move(kv)),
                                          yaml::Node::Scalar("name"), yaml::Node::Scalar(name)});
    auto text = yaml::Emit({doc}, {.Indent = 2});
    if (!text) return Errorf("Unable to marshal YAML: %w", text.error());
    ec.Stdout << *text << "\n";
  } else {
    auto t = utils::NewTableWriter(ec.Stdout);
    t->Rich({"Name", name}, {utils::GetHeaderColor(), utils::GetRowColor()});
    for (const auto& [k, val] : values) {
      std::string shown = store.IsPath(k) ? utils::GetRelFilePath(val).first : val;
      t->Rich({k, shown}, {utils::GetHeaderColor(), utils::GetRowColor()});
    }
    t->Render();
  }
  ec.Stdout.flush();
  return {};
}

}  // namespace qox::commands::context
