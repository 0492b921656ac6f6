/*
 * Shared helpers for the context subcommands: a factory for the commands that take one name, and
 * the steps most runs take in order. A run finds the project root from the working directory and
 * loads the context store from it, locked when the store will be written back, and possibly with
 * one context and key selected. It then sets the current context and writes the store, or prints
 * one context. Failures are wrapped with the caller's op so each error names the command it came
 * from.
 */
#include "commands/context/common.h"

#include <ostream>

#include "commands/common/flags.h"
#include "commands/context/create_context.h"
#include "commands/context/set_current_context.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/json/json.h"
#include "pkg/messages/messages.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/table/tables.h"
#include "pkg/yaml/node.h"

namespace qox::commands::context {

using interror::E;

// Defined here and instantiated explicitly below, so only the two option types listed there can
// use it. The single argument is checked by Args before RunE runs.
template <class Options>
std::unique_ptr<cli::Command> NewContextNameCmd(qox::context::ExecutionContext& ec, const ContextNameCmdText& text,
                                                std::function<Err(const Options&)> runF, Err (*run)(const Options&)) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<Options>();
  cmd->Use = text.Use;
  cmd->GroupID = "contexts";
  cmd->Short = text.Short;
  cmd->Example = commands::GetExamples({text.Example});
  cmd->Args = commands::ExactOneArg("name");
  // The working-directory getter is a lambda, so the directory is read when a helper calls it, not
  // when the command is built.
  cmd->RunE = [&ec, opts, runF, run](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : run(*opts);
  };
  return cmd;
}

// These explicit instantiations make the template, whose definition lives only in this file,
// linkable from the files that build these two commands.
template std::unique_ptr<cli::Command> NewContextNameCmd<CreateContextOptions>(
    qox::context::ExecutionContext&, const ContextNameCmdText&, std::function<Err(const CreateContextOptions&)>,
    Err (*)(const CreateContextOptions&));
template std::unique_ptr<cli::Command> NewContextNameCmd<SetCurrentContextOptions>(
    qox::context::ExecutionContext&, const ContextNameCmdText&, std::function<Err(const SetCurrentContextOptions&)>,
    Err (*)(const SetCurrentContextOptions&));

Err SetCurrentAndWrite(projectdir::ProjectContext& store, const std::string& name, const std::string& op,
                       const log::Logger& logger) {
  // The current context is set in memory first; the file is written only if that succeeds, and the
  // log line follows only a successful write.
  if (Err err = store.SetCurrentContext(name)) return E(op, Errorf("Unable to set current context: %w", err));
  if (Err err = store.Write()) return E(op, Errorf("Failed to write context: %w", err));
  logger.Info().Msgf("Current context set to %q.", name);
  return {};
}

// Joins the allowed keys with ", " in the order they are returned, e.g. a, b, c gives "a, b, c";
// empty when there are none.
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
  // Searches upward from the working directory for the project root; the tests show the message
  // when none is found.
  auto [root, err] = projectdir::FindFullyQualifiedProjectDir(*wd);
  if (err) return Fail(E(op, err));
  return root;
}

Result<projectdir::ProjectContext> LoadStore(const projectdir::Getwd& getwd, const std::string& op,
                                             const std::string& root, bool forUpdate) {
  // Only the forUpdate load takes the file's lock; read-only commands use the plain load.
  auto store =
      forUpdate ? projectdir::GetProjectContextForUpdate(root, getwd) : projectdir::GetProjectContext(root, getwd);
  if (!store) return Fail(E(op, Errorf("Unable to read context: %w", store.error())));
  return store;
}

Result<projectdir::ProjectContext> FindAndLoadStore(const projectdir::Getwd& getwd, const std::string& op,
                                                    bool forUpdate) {
  auto root = FindProjectRoot(getwd, op);
  // Returned unchanged, since FindProjectRoot has already wrapped it with op.
  if (!root) return Fail(root.error());
  return LoadStore(getwd, op, *root, forUpdate);
}

Result<projectdir::ProjectContext> LoadStoreForKey(const projectdir::Getwd& getwd, const std::string& op,
                                                   const std::string& contextName, const std::string& key,
                                                   bool forUpdate) {
  auto root = FindProjectRoot(getwd, op);
  if (!root) return Fail(root.error());
  // Context selection and the key check happen inside the load, so an unknown key or context fails
  // before anything can change.
  auto store = projectdir::GetProjectContextForKey(*root, contextName, key, getwd, forUpdate);
  if (!store) return Fail(E(op, store.error()));
  return store;
}

Err displayContext(std::ostream& out, const output::Format& format, const projectdir::ProjectContext& store,
                   const std::map<std::string, std::string>& values, const std::string& name) {
  // Exact match only: "JSON" and other spellings fall through to the table, as the tests show.
  if (format.Exact() == output::Kind::Json) {
    json::Dom v = json::Dom::object();
    for (const auto& [k, val] : values) v[k] = val;  // byte order
    json::Dom dom = json::Dom::object();
    dom["values"] = std::move(v);
    dom["name"] = name;
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return Errorf("Unable to marshal JSON: %w", text.error());
    out << *text << "\n";
  } else if (format.Exact() == output::Kind::Yaml) {
    // YAML keys are ordered by yaml::NaturalLess instead of map order; stable_sort keeps keys that
    // compare equal in map order.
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
    std::vector<table::Row> rows{{"Name", name}};
    for (const auto& [k, val] : values) {
      // Only the table shows path-valued keys relative to the working directory; the JSON and YAML
      // branches print values as stored.
      rows.push_back({k, store.IsPath(k) ? fsutil::GetRelFilePath(val).first : val});
    }
    table::RenderColoredTable(out, {}, rows);
  }
  out.flush();
  return {};
}

}  // namespace qox::commands::context
