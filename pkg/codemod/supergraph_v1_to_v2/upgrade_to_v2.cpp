/*
 * Turns a v1 supergraph config into a planned v2 layout made of one new subgraph config per
 * subgraph, plus one called "globals" built from supergraph_globals. Each new config goes in its
 * generator root, under a file name taken from the supergraph file (supergraph.cloud.yaml gives
 * subgraph.cloud.yaml). Its env file and include paths are rebased from the supergraph's directory
 * to that root. The new supergraph lists the planned files relative to its own directory.
 * GetChangeToV2 only plans; ValidateChanges checks all planned changes together before Apply
 * writes anything.
 */
#include "pkg/codemod/supergraph_v1_to_v2/upgrade_to_v2.h"

#include <map>
#include <set>

#include "pkg/codemod/read_yaml.h"
#include "pkg/codemod/utils.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/supergraph/supergraph.h"
#include "pkg/types/supergraph/v1/v1.h"
#include "pkg/types/yaml.h"

namespace qox::codemod::supergraph_v1_to_v2 {

namespace {

namespace sgv1 = types::supergraph::v1;
namespace sbv1 = types::subgraph::v1;

// Returns the text after the last '/', or the whole path when there is none.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a planned subgraph takes from the old config.
struct Source {
  const std::string& Name;
  const std::string& RootPath;
  const types::Opt<std::string>& EnvFile;
  const types::SrcInfo<types::List<std::string>>& IncludePaths;
};

// The new subgraph config (version "v1") and its file, for one subgraph whose
// generator is already filled in except for its root.
Result<V1ToV2SubgraphChange> Plan(const std::string& file, const std::string& subgraphFileName, const Source& src,
                                  sbv1::SubgraphGeneratorConfig generator, const std::string& marshalFailure,
                                  std::string& listed) {
  const std::string& root = src.RootPath;
  // The root is expressed relative to itself: a relative root such as "app" becomes ".", while an
  // absolute root is returned unchanged.
  auto rootPath = TransformToGenRootPath(file, root, root);
  if (!rootPath) return Fail(Errorf("failed to calculate root path for generator: %w", rootPath.error()));
  // For example, root "app" with subgraph.cloud.yaml gives Full <supergraph
  // dir>/app/subgraph.cloud.yaml and Rel app/subgraph.cloud.yaml.
  auto target = TransformToSupergraphDirPath(file, root, subgraphFileName);
  if (!target) return Fail(Errorf("failed to calculate Subgraph path: %w", target.error()));
  // listed is set before later steps that can fail; callers use it only when Plan succeeds.
  listed = target->Rel;

  // The planned files are v1 subgraph configs, the only version the subgraph v1-to-v2 step
  // upgrades.
  sbv1::SubgraphV1 doc;
  doc.Kind = types::SrcInfoVal(std::string(types::subgraph::kKind));
  doc.Version = types::SrcInfoVal(std::string(sbv1::kVersion));
  // The generator arrives by value: empty for globals, or the old generator for the others, with
  // only RootPath replaced.
  generator.RootPath = types::SrcInfoVal(*rootPath);
  doc.Definition.Val.Generator = types::SrcInfoVal(std::move(generator));
  doc.Definition.Val.Name = types::SrcInfoVal(src.Name);
  if (src.EnvFile && src.EnvFile->Val) {
    // This is rebased to the root: with the supergraph at /p and root "app", the entry "app/.env"
    // becomes ".env".
    auto envFile = TransformToGenRootPath(file, root, *src.EnvFile->Val);
    if (!envFile) return Fail(Errorf("failed to calculate root path for env file: %w", envFile.error()));
    doc.Definition.Val.EnvFile = types::SrcInfoPtr(*envFile);
  }
  types::List<std::string> includes;
  // Items is made present before any Add, so a config with no include paths still gets the list.
  includes.Items.emplace();
  for (const auto& p : src.IncludePaths.Val) {
    auto include = TransformToGenRootPath(file, root, p.Val);
    if (!include) return Fail(Errorf("failed to calculate root path for env file: %w", include.error()));
    includes.Add(*include);
  }
  doc.Definition.Val.IncludePaths = types::SrcInfoVal(std::move(includes));
  auto text = types::MarshalYAML(doc);
  if (!text) return Fail(Errorf("%s: %w", marshalFailure, text.error()));
  return V1ToV2SubgraphChange{.Name = src.Name, .Path = target->Full, .Content = std::move(*text)};
}

}  // namespace

Result<V1ToV2Change> GetChangeToV2(const std::string& path) {
  auto text = fsutil::ReadDocument(path);
  if (!text) return Fail(Errorf("failed to read %q: %w", path, text.error()));
  sgv1::SupergraphV1 old;
  if (Err err = DecodeDocument(*text, old)) return Fail(Errorf("failed to parse %q: %w", path, err));
  const auto& def = old.Definition.Val;
  // supergraph_globals is required; a config that has only `subgraphs` fails here.
  if (!def.SupergraphGlobals || !def.SupergraphGlobals->Val) return Fail(Errorf("invalid Supergraph definition %q", path));

  // supergraph.yaml gives subgraph.yaml, and supergraph.cloud.yaml gives subgraph.cloud.yaml.
  const std::string subgraphFileName = GetSubgraphConfigFileName(BaseName(path));
  V1ToV2Change change{.Subgraphs = {}, .Path = path, .Content = {}};
  types::List<std::string> listed;
  listed.Items.emplace();

  const std::string globalsName = "globals";
  const sgv1::SupergraphConfig& globals = *def.SupergraphGlobals->Val;
  std::string entry;
  // Globals is planned first, so it leads both Subgraphs and the new list. A subgraph also named
  // "globals" is caught later by ValidateChanges.
  auto planned = Plan(path, subgraphFileName,
                      Source{globalsName, globals.Generator.Val.RootPath.Val, globals.EnvFile, globals.IncludePaths},
                      sbv1::SubgraphGeneratorConfig{}, "failed to marshal Subgraph", entry);
  if (!planned) return Fail(planned.error());
  listed.Add(entry);
  change.Subgraphs.push_back(std::move(*planned));

  // The subgraphs map is optional; without it only globals is planned.
  if (def.Subgraphs && def.Subgraphs->Val) {
    for (const auto& [name, sub] : *def.Subgraphs->Val) {
      planned = Plan(path, subgraphFileName,
                     Source{name, sub.Generator.Val.RootPath.Val, sub.EnvFile, sub.IncludePaths}, sub.Generator.Val,
                     "failed to marshal Subgraph " + name, entry);
      if (!planned) return Fail(planned.error());
      listed.Add(entry);
      change.Subgraphs.push_back(std::move(*planned));
    }
  }

  // The new supergraph carries only kind, version and the list of subgraph files.
  types::supergraph::Supergraph doc;
  doc.Kind = types::SrcInfoVal(std::string(types::supergraph::kKind));
  doc.Version = types::SrcInfoVal(std::string(types::supergraph::kVersion));
  doc.Definition.Val.Subgraphs = types::SrcInfoVal(std::move(listed));
  auto supergraphText = types::MarshalYAML(doc);
  if (!supergraphText) return Fail(Errorf("failed to marshal Supergraph: %w", supergraphText.error()));
  change.Content = std::move(*supergraphText);
  return change;
}

Err ValidateChanges(const std::vector<V1ToV2Change>& changes) {
  struct Owner {
    std::string Name, Supergraph;
  };
  // Keyed by full path across every change, so two supergraphs planning the same file also clash.
  std::map<std::string, Owner> planned;
  for (const V1ToV2Change& change : changes) {
    const std::string supergraph = RelToWd(change.Path);
    // Names only need to be unique within one change.
    std::set<std::string> names;
    for (const V1ToV2SubgraphChange& s : change.Subgraphs) {
      // The checks run per subgraph in this order: duplicate name, existing file, missing
      // directory, shared path. The first failure is returned, with paths shown relative to the
      // working directory.
      if (!names.insert(s.Name).second)
        return Errorf("Subgraph %q already exists in Supergraph %q", s.Name, supergraph);
      auto exists = projectdir::PathExists(s.Path);
      if (!exists) return Errorf("unable to validate the existence of file %q: %w", RelToWd(s.Path), exists.error());
      if (*exists) return Errorf("file %q already exists.", RelToWd(s.Path));
      // Apply creates no directories: a missing one would stop it half-way.
      const std::string dir = projectdir::Dir(s.Path);
      auto dirExists = projectdir::PathExists(dir);
      if (!dirExists) return Errorf("unable to validate the existence of directory %q: %w", RelToWd(dir), dirExists.error());
      if (!*dirExists) return Errorf("directory %q of file %q does not exist.", RelToWd(dir), RelToWd(s.Path));
      // For example, subgraphs a and b that both have root "app" both map to app/subgraph.yaml, so
      // b fails here.
      auto [it, fresh] = planned.emplace(s.Path, Owner{s.Name, supergraph});
      if (!fresh) {
        return Errorf("path %q for Subgraph %q in Supergraph %q is the same as that for Subgraph %q in Supergraph %q",
                      RelToWd(s.Path), s.Name, supergraph, it->second.Name, it->second.Supergraph);
      }
    }
  }
  return nullptr;
}

Err V1ToV2Change::Apply() const {
  // If a write fails part-way, the subgraph files already written stay, and the supergraph config,
  // written last, is not reached.
  for (const V1ToV2SubgraphChange& s : Subgraphs)
    if (Err err = fsutil::WriteOrStage(s.Path, s.Content, 0644)) return Errorf("failed to write %q: %w", RelToWd(s.Path), err);
  if (Err err = fsutil::WriteOrStage(Path, Content, 0644)) return Errorf("failed to write %q: %w", RelToWd(Path), err);
  return nullptr;
}

}  // namespace qox::codemod::supergraph_v1_to_v2
