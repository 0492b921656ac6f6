/*
 * Upgrades the project's unversioned context file to a v2 document with one named context per
 * supergraph config. UpgradeContextV2 asks before acting and stops if the file already lists
 * contexts. It then reads the old `context` entry through readProjectContextV1 and
 * getKeyInContextV1 and gathers the keys to carry. Next it creates missing top-level env files and
 * builds every context in memory, starting from newProjectContextV2. The store is written once at
 * the end, and what was made is logged only after that write succeeds.
 */
#include "pkg/codemod/context_v1_to_v2/upgrade_context_v2.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "pkg/codemod/read_yaml.h"
#include "pkg/codemod/utils.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/yaml.h"

namespace qox::codemod::context_v1_to_v2 {

const Err ErrContextDoesNotExist = NewError("Context does not exist");

namespace {

namespace ctxdoc = types::context;
using projectdir::kKeyCloudEnvFile;
using projectdir::kKeyLocalEnvFile;
using projectdir::kKeyProject;
using projectdir::kKeySubgraph;
using projectdir::kKeySupergraph;

// Creates path empty unless something is there already: a user's env file
// keeps its content. Reports whether it was created.
Result<bool> CreateIfMissing(const std::string& path) {
  // O_EXCL makes the existence check and the creation one step, so an existing file is never
  // truncated or rewritten; EEXIST is the only error read as "already there".
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Fail(PathErr("open", path, errno));
  }
  // A failed close is returned as an error rather than reported as a creation.
  if (::close(fd) != 0) return Fail(PathErr("close", path, errno));
  return true;
}

// The shown form of a carried value: paths relative to the working directory.
std::string Shown(const std::string& key, const std::string& value) {
  // The project value is a name, not a path, so it is shown as stored; every other carried value
  // is an absolute path.
  return key == kKeyProject ? value : RelToWd(value);
}

}  // namespace

Result<std::optional<ContextV1>> readProjectContextV1(const std::string& path) {
  auto exists = projectdir::PathExists(path);
  if (!exists) {
    // The wrapped error carries both ErrContextDoesNotExist and the check's error but is not
    // identical to ErrContextDoesNotExist, so an identity comparison treats it as a read failure.
    return Fail(WrapError(Sprintf("%v: %v", ErrContextDoesNotExist, exists.error()),
                          {ErrContextDoesNotExist, exists.error()}));
  }
  if (!*exists) return Fail(ErrContextDoesNotExist);
  auto text = fsutil::ReadDocument(path);
  if (!text) return Fail(Errorf("Error reading project context file: %w", text.error()));
  ProjectContextV1 doc;
  if (Err err = DecodeDocument(*text, doc)) return Fail(Errorf("Error parsing project context file: %w", err));
  // An empty file, or one without a `context` entry, yields nullopt rather than an error, because
  // DecodeDocument leaves doc untouched on empty text.
  if (!doc.Context || !doc.Context->Val) return std::optional<ContextV1>();
  return std::optional<ContextV1>(*doc.Context->Val);
}

Result<KeyInContext> getKeyInContextV1(const std::optional<ContextV1>& ctx, const std::string& key) {
  if (!ctx) return KeyInContext{};
  // The entry's values as a string map, through their JSON form.
  auto values = types::Cast<types::Map<std::string>>(*ctx);
  // A value that does not cast to a string map is an error, not an absent key.
  if (!values) return Fail(Errorf("Invalid context: %w", values.error()));
  const std::string* v = values->Find(key);
  // An absent key gives Found false with an empty Value, the same result as having no entry at
  // all.
  if (!v) return KeyInContext{};
  return KeyInContext{.Value = *v, .Found = true};
}

projectdir::ProjectContext newProjectContextV2(const std::string& projectRoot, const std::string& contextName,
                                              projectdir::Getwd getwd) {
  // Only kind, version and the current name are filled in; UpgradeContextV2 then calls Set on this
  // store for the first config's keys without calling CreateContext, unlike for later configs.
  ctxdoc::ProjectContext doc;
  doc.Kind = types::SrcInfoVal(ctxdoc::Kind(ctxdoc::kKind));
  doc.Version = types::SrcInfoVal(ctxdoc::ProjectContextVersion(ctxdoc::kVersionV2));
  doc.Definition.Val.Current = types::SrcInfoPtr(contextName);
  return projectdir::NewProjectContext(projectRoot, std::move(getwd), std::move(doc));
}

Err UpgradeContextV2(const UpgradeContextV2Opts& opts) {
  std::ostream& out = *opts.Out;
  const log::Logger& logger = *opts.Logger;
  const std::string& root = opts.ProjectRoot;
  const std::string contextFile = projectdir::ContextPath(root);
  const std::string trelvoDir = projectdir::Dir(contextFile);

  out << "You can now create multiple contexts to easily switch between different deployment scenarios.\n"
      << "Also, you can now create top-level env files for local development and for cloud builds and set them in "
         "the context via the `localEnvFile` and `cloudEnvFile` keys.\n"
      << "This transformation will create a context for each Supergraph config file in your project and move any "
         "existing context values to it.\n"
      << "Additionally it will create new top-level env files for you and add them to the created contexts.\n\n";
  // A prompt failure is returned as the error; declining returns success with nothing changed.
  auto yes = AskToContinue(out, opts.Term);
  if (!yes) return yes.error();
  if (!*yes) return nullptr;
  out << "\n";

  // A file that names a current context but holds none (what an earlier
  // upgrade, broken off between its writes, could leave) keeps nothing worth
  // keeping: it is made anew.
  if (auto upgraded = projectdir::GetProjectContext(root, opts.Getwd); upgraded && !upgraded->ListContexts().empty()) {
    out << cmdprompter::Warning("Skipping... Context already upgraded.") << "\n\n";
    return nullptr;
  }

  // A missing file means no old values: ctx stays nullopt, and every key lookup below finds
  // nothing.
  auto old = readProjectContextV1(contextFile);
  std::optional<ContextV1> ctx;
  if (old) {
    ctx = std::move(*old);
  } else if (old.error() != ErrContextDoesNotExist) {
    // Also when the file's existence could not be told: the old values must
    // not be lost by writing a new file over it.
    return Errorf("Unable to read context: %w", old.error());
  }

  // Carried keys, set in this (sorted) order.
  std::map<std::string, std::string> carried;
  std::string oldSupergraph;
  // The old supergraph is not carried; it is kept only to choose the current context. The subgraph
  // value is stored relative to .trelvo and so is joined to it, e.g. ../app/subgraph.yaml under
  // /r/.trelvo becomes /r/app/subgraph.yaml. The project value is a plain value.
  for (const char* key : {kKeySupergraph, kKeySubgraph, kKeyProject}) {
    auto v = getKeyInContextV1(ctx, key);
    if (!v) return Errorf("Unable to read key %q from context: %w", key, v.error());
    if (!v->Found) continue;
    if (std::string(key) == kKeySupergraph) {
      oldSupergraph = fsutil::JoinClean(trelvoDir, v->Value);
    } else if (std::string(key) == kKeySubgraph) {
      carried[key] = fsutil::JoinClean(trelvoDir, v->Value);
    } else {
      carried[key] = v->Value;
    }
  }
  // Every context gets the local env file; the cloud one is added, and created, only when a
  // project value was carried.
  std::vector<std::string> envFiles = {fsutil::JoinClean(root, ".env")};
  carried[kKeyLocalEnvFile] = envFiles[0];
  if (carried.contains(kKeyProject)) {
    envFiles.push_back(fsutil::JoinClean(root, ".env.cloud"));
    carried[kKeyCloudEnvFile] = envFiles[1];
  }
  // Env files are made before the context file is touched, so a failure here leaves the old
  // context file as it was; existing files keep their content and are not logged.
  for (const std::string& f : envFiles) {
    auto created = CreateIfMissing(f);
    if (!created) return Errorf("failed to write files: %w", created.error());
    if (*created) logger.Info().Msg(messages::FileCreatedMsg(f));
  }
  out << "\n";

  // Every context is made in memory and the file written once, whole: an
  // interrupt or a failure at any moment leaves the old file or the
  // complete new one, never a new file without the old values.
  struct Made {
    std::string Name, Supergraph;
    std::map<std::string, std::string> Keys;
  };
  std::vector<Made> made;
  std::string makeCurrent;
  std::optional<projectdir::ProjectContext> store;
  // The first config creates the store with its name as current. Each later one is created, made
  // current and overridden so that the following Set calls land in it. Two configs that map to one
  // name fail at CreateContext.
  for (size_t i = 0; i < opts.SupergraphFiles.size(); ++i) {
    const std::string& sg = opts.SupergraphFiles[i];
    const std::string name = GetContextNameForSupergraphConfig(sg);
    // Paths are compared in cleaned form, so a config matching the old supergraph becomes current
    // after the loop.
    if (!oldSupergraph.empty() && fsutil::CleanPath(sg) == oldSupergraph) makeCurrent = name;
    if (i == 0) {
      store = newProjectContextV2(root, name, opts.Getwd);
    } else {
      if (Err err = store->CreateContext(name)) return Errorf("Unable to create context: %w", err);
      if (Err err = store->SetCurrentContext(name)) return Errorf("Unable to set current context: %w", err);
      if (Err err = store->OverrideCurrentContext(name)) return Errorf("Unable to set current context: %w", err);
    }
    // carried is shared across iterations and only its supergraph key changes, so every context
    // gets the same old values plus its own config.
    carried[kKeySupergraph] = sg;
    for (const auto& [key, value] : carried)
      if (Err err = store->Set(key, types::Value(value))) return Errorf("unable to set %q in context: %w", key, err);
    // A copy of the keys is kept so that logging can happen after the write.
    made.push_back({.Name = name, .Supergraph = sg, .Keys = carried});
  }
  // With no supergraph configs nothing is created or written, yet success is still reported.
  if (!store) {
    out << cmdprompter::Success("Context upgraded successfully") << "\n\n";
    return nullptr;
  }
  // Without a matching old supergraph, the last config's context stays current, as the loop left
  // it.
  if (!makeCurrent.empty())
    if (Err err = store->SetCurrentContext(makeCurrent)) return Errorf("Unable to set current context: %w", err);

  if (Err err = fsutil::MkdirAll(trelvoDir, 0755))
    return Errorf("failed to write project context: %w",
                  Errorf("unable to create directory for %q: %w", contextFile, err));
  // Checked before Write so that the "file created" message is logged only when the file was new.
  auto existed = projectdir::PathExists(contextFile);
  if (!existed)
    return Errorf("failed to write project context: %w", Errorf("unable to read file %q: %w", contextFile, existed.error()));
  if (Err err = store->Write()) return Errorf("Failed to write context: %w", err);

  if (!*existed) logger.Info().Msg(messages::FileCreatedMsg(contextFile));
  // Logging waits until the write has succeeded, so no message names a context that was never
  // written.
  for (const Made& m : made) {
    logger.Info().Msgf("Created context %q for Supergraph config %q.", m.Name, RelToWd(m.Supergraph));
    for (const auto& [key, value] : m.Keys)
      logger.Info().Msgf("Key %q set to %q in the context %q.", key, Shown(key, value), m.Name);
    out << "\n";
  }
  if (!makeCurrent.empty()) {
    logger.Info().Msgf("Current context set to %q as Supergraph config file %q was set in context.", makeCurrent,
                       RelToWd(oldSupergraph));
    out << "\n";
  }

  out << cmdprompter::Success("Context upgraded successfully") << "\n\n";
  return nullptr;
}

}  // namespace qox::codemod::context_v1_to_v2
