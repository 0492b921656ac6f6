#include "commands/context/common.h"

#include <ostream>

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

Result<std::string> FindProjectRoot(const projectdir::Getwd& getwd, const std::string& op) {
  auto wd = getwd();
  if (!wd) return Fail(E(op, wd.error()));
  auto [root, err] = projectdir::FindFullyQualifiedProjectDir(*wd);
  if (err) return Fail(E(op, err));
  return root;
}

Result<projectdir::ProjectContext> LoadStore(const projectdir::Getwd& getwd, const std::string& op,
                                             const std::string& root, bool forUpdate) {
  auto store =
      forUpdate ? projectdir::GetProjectContextForUpdate(root, getwd) : projectdir::GetProjectContext(root, getwd);
  if (!store) return Fail(E(op, Errorf("Unable to read context: %w", store.error())));
  return store;
}

Result<projectdir::ProjectContext> FindAndLoadStore(const projectdir::Getwd& getwd, const std::string& op,
                                                    bool forUpdate) {
  auto root = FindProjectRoot(getwd, op);
  if (!root) return Fail(root.error());
  return LoadStore(getwd, op, *root, forUpdate);
}

Result<projectdir::ProjectContext> LoadStoreForKey(const projectdir::Getwd& getwd, const std::string& op,
                                                   const std::string& contextName, const std::string& key,
                                                   bool forUpdate) {
  auto root = FindProjectRoot(getwd, op);
  if (!root) return Fail(root.error());
  auto store = projectdir::GetProjectContextForKey(*root, contextName, key, getwd, forUpdate);
  if (!store) return Fail(E(op, store.error()));
  return store;
}

Err displayContext(std::ostream& out, const std::string& format, const projectdir::ProjectContext& store,
                   const std::map<std::string, std::string>& values, const std::string& name) {
  if (format == "json") {
    json::Dom v = json::Dom::object();
    for (const auto& [k, val] : values) v[k] = val;  // byte order
    json::Dom dom = json::Dom::object();
    dom["values"] = std::move(v);
    dom["name"] = name;
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return Errorf("Unable to marshal JSON: %w", text.error());
    out << *text << "\n";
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
    out << *text << "\n";
  } else {
    auto t = utils::NewTableWriter(out);
    t->Rich({"Name", name}, {utils::GetHeaderColor(), utils::GetRowColor()});
    for (const auto& [k, val] : values) {
      std::string shown = store.IsPath(k) ? utils::GetRelFilePath(val).first : val;
      t->Rich({k, shown}, {utils::GetHeaderColor(), utils::GetRowColor()});
    }
    t->Render();
  }
  out.flush();
  return {};
}

}  // namespace qox::commands::context
