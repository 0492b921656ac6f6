/*
 * Implements Change, which splits subgraph and connector configs that different supergraph configs
 * would point at different env files. New reads the supergraph configs, their included subgraphs,
 * and the connector configs found through those subgraphs. Each supergraph's choice is then fed to
 * SetSubgraphEnvFile or SetConnectorEnvFile, and Apply comes last. The first supergraph to name a
 * config fixes its env file, and a later, differing choice records a pair to split. Apply edits
 * the documents in memory and writes them once every edit has been computed.
 */
#include "pkg/codemod/split_config_files/split.h"

#include <sys/stat.h>

#include <filesystem>

#include "pkg/codemod/connector_dirs.h"
#include "pkg/codemod/utils.h"
#include "pkg/codemod/write_yaml.h"
#include "pkg/configdoc/connector.h"
#include "pkg/fsutil/path.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/present.h"

namespace qox::codemod::split_config_files {

namespace {

using projectdir::Dir;
std::string BaseOf(const std::string& file) { return std::filesystem::path(file).filename().string(); }
bool Exists(const std::string& path) {
  // lstat, so a symlink counts as taken even when its target is missing.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

types::Opt<std::string>& ConnectorDoc::EnvFile() {
  // Returns the V2 document's envFile when V2 is set and V1's otherwise, so one of the two must be
  // filled before this is used.
  return V2 ? V2->Val.Definition.Val.EnvFile : V1->Definition.Val.EnvFile;
}
const types::Opt<std::string>& ConnectorDoc::EnvFile() const {
  return V2 ? V2->Val.Definition.Val.EnvFile : V1->Definition.Val.EnvFile;
}

Result<Change> Change::New(const std::vector<std::string>& supergraphs) {
  Change c;
  // The callbacks record each subgraph reference with its supergraph and keep each parsed
  // supergraph document for later rewriting; subgraph documents go straight into subgraphContent_.
  Err err = ReadIncludedSubgraphs(
      supergraphs, c.subgraphContent_,
      [&c](const std::string& sgFile, const std::string& path) { c.subgraphs_.push_back({path, sgFile}); },
      [&c](const std::string& sgFile, types::SrcInfo<types::supergraph::Supergraph>&& sg) {
        c.supergraphContent_[sgFile] = std::move(sg);
      });
  if (err) return Fail(err);
  if (Err err = c.setConnectorConfigs()) return Fail(err);
  return c;
}

Err Change::setConnectorConfigs() {
  // Connector files are gathered in first-seen order and deduplicated, so a connector directory
  // shared by several subgraphs yields each file once.
  for (const auto& [path, doc] : subgraphContent_) {
    auto dirs = ConnectorDirsOf(path, doc.Val);
    if (!dirs) return Errorf("failed to read connectors dir: %w", dirs.error());
    for (const std::string& dir : *dirs) {
      auto files = GetConnectorFiles(dir);
      if (!files) return Errorf("get connector files for %q: %w", dir, files.error());
      for (const std::string& f : *files)
        if (std::find(connectorConfigs_.begin(), connectorConfigs_.end(), f) == connectorConfigs_.end())
          connectorConfigs_.push_back(f);
    }
  }
  for (const std::string& path : connectorConfigs_) {
    auto [doc, err] = configdoc::ReadConnectorConfig(path);
    if (!doc) return Errorf("error reading config %q: %w", path, err ? err : NewError("no document"));
    ConnectorDoc held;
    // A v1 connector is reparsed in its own form even if the generic read reported an error, so
    // the rewrite keeps its v1 fields; for any other version, a read error fails.
    if (doc->Val.Version.Val == "v1") {
      auto v1 = ParseV1Connector(path);
      if (!v1) return Errorf("error reading config %q: %w", path, v1.error());
      held.V1 = std::move(*v1);
    } else if (err) {
      return Errorf("error reading config %q: %w", path, err);
    } else {
      held.V2 = std::move(*doc);
    }
    connectorContent_[path] = std::move(held);
  }
  return nullptr;
}

std::string Change::GetSubgraphEnvFile(const std::string& subgraphConfig) const {
  auto it = subgraphContent_.find(subgraphConfig);
  // A config that was not read and one without an envFile both give "".
  const std::string* named = it == subgraphContent_.end() ? nullptr : types::Present(it->second.Val.Definition.Val.EnvFile);
  return named ? *named : "";
}

std::string Change::GetConnectorEnvFile(const std::string& connectorConfig) const {
  auto it = connectorContent_.find(connectorConfig);
  const std::string* named = it == connectorContent_.end() ? nullptr : types::Present(it->second.EnvFile());
  return named ? *named : "";
}

std::string Change::getNewConfigPath(const std::string& config, const std::string& supergraph,
                                     const std::string& prefix) {
  std::string suffix = BaseOf(supergraph);
  // The suffix is the supergraph file name without a leading "supergraph", e.g.
  // supergraph.cloud.yaml gives .cloud.yaml. With prefix subgraph this tries subgraph.cloud.yaml,
  // then subgraph2.cloud.yaml, then subgraph3.cloud.yaml as names are taken.
  if (suffix.starts_with("supergraph")) suffix = suffix.substr(std::string("supergraph").size());
  const std::string dir = Dir(config), own = BaseOf(config);
  // The loop ends only when it finds a free name; chosenCopies_ keeps two copies in one run from
  // sharing a path before either is written.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? Sprintf("%s%s", prefix, suffix) : Sprintf("%s%d%s", prefix, n, suffix);
    const std::string path = fsutil::JoinClean(dir, name);
    if (name == own || Exists(path) || chosenCopies_.count(path)) continue;
    chosenCopies_.insert(path);
    return path;
  }
}

EnvFileReport Change::SetSubgraphEnvFile(const std::string& supergraph, const std::string& subgraphConfig,
                                         const std::string& envFile) {
  // The first supergraph to set a config fixes its env file and gets an empty report.
  auto first = encounteredEnvFile_.find(subgraphConfig);
  if (first == encounteredEnvFile_.end()) {
    envFileMapping_[{supergraph, subgraphConfig}] = envFile;
    encounteredEnvFile_[subgraphConfig] = {supergraph, envFile};
    return {};
  }
  const auto& [earlier, firstEnv] = first->second;
  // An equal choice needs no split; the report names the earlier supergraph.
  if (envFile == firstEnv) return {.EarlierSupergraph = earlier, .EnvFile = envFile};
  envFileMapping_[{supergraph, subgraphConfig}] = envFile;
  mustSplitSubgraph_.insert({supergraph, subgraphConfig});
  // The subgraph copy path is chosen now so that it can be reported; connector copies are named
  // only in Apply.
  std::string copy = getNewConfigPath(subgraphConfig, supergraph, "subgraph");
  newSubgraphName_[{supergraph, subgraphConfig}] = copy;
  // EnvFile here is the first supergraph's file, which the original config keeps.
  return {.EarlierSupergraph = earlier, .EnvFile = firstEnv, .CopyPath = copy};
}

EnvFileReport Change::SetConnectorEnvFile(const std::string& supergraph, const std::string& connectorConfig,
                                          const std::string& envFile) {
  auto first = encounteredConnectorEnvFile_.find(connectorConfig);
  if (first == encounteredConnectorEnvFile_.end()) {
    envFileMappingConnector_[{supergraph, connectorConfig}] = envFile;
    encounteredConnectorEnvFile_[connectorConfig] = {supergraph, envFile};
    return {};
  }
  const auto& [earlier, firstEnv] = first->second;
  if (envFile == firstEnv) return {.EarlierSupergraph = earlier, .EnvFile = envFile};
  envFileMappingConnector_[{supergraph, connectorConfig}] = envFile;
  mustSplitConnector_.insert({supergraph, connectorConfig});
  return {.EarlierSupergraph = earlier, .EnvFile = firstEnv, .MustSplit = true};
}

Err Change::includeInSupergraph(const std::string& supergraph, const std::string& config, const std::string& copy) {
  // Replaces the first list entry equal, as an exact string, to the config's path relative to the
  // supergraph's directory; if no entry matches, it returns an error.
  auto& doc = supergraphContent_[supergraph];
  const std::string dir = Dir(supergraph);
  auto rel = fsutil::RelPath(dir, config);
  if (!rel) return rel.error();
  auto relCopy = fsutil::RelPath(dir, copy);
  if (!relCopy) return relCopy.error();
  for (auto& entry : doc.Val.Definition.Val.Subgraphs.Val) {
    if (entry.Val != *rel) continue;
    entry = types::SrcInfoVal(*relCopy);
    return nullptr;
  }
  return Errorf("cannot find Subgraph path %q in Supergraph %q", *rel, RelToWd(supergraph));
}

namespace {
Result<std::string> EnvRelTo(const std::string& config, const std::string& envFile) {
  auto rel = fsutil::RelPath(Dir(config), envFile);
  if (!rel) return Fail(rel.error());
  return *rel;
}
}  // namespace

Err Change::Apply() {
  const log::Logger& logger = *Logger;
  std::set<std::string> subgraphsToWrite, connectorsToWrite, supergraphsToWrite;
  // Copies are placed in the original's directory, so an env path relative to c is also correct
  // for the copy.
  for (const Pair& p : mustSplitSubgraph_) {
    const auto& [s, c] = p;
    *Stdout << "\n";
    const std::string copy = newSubgraphName_[p];
    // Taken by value, so the original document keeps its own env file.
    auto doc = subgraphContent_[c];
    auto rel = EnvRelTo(c, envFileMapping_[p]);
    if (!rel) return Errorf("unable to calculate relative path for env file: %w", rel.error());
    doc.Val.Definition.Val.EnvFile = types::SrcInfoPtr(*rel);
    subgraphContent_[copy] = std::move(doc);
    subgraphsToWrite.insert(copy);
    logger.Info().Msgf("Creating a new Subgraph config file %q ...", RelToWd(copy));
    if (Err err = includeInSupergraph(s, c, copy)) return Errorf("include Subgraph path in Supergraph: %w", err);
    logger.Info().Msgf("Including new Subgraph config file %q in place of %q in Supergraph config file %q ...",
                       RelToWd(copy), RelToWd(c), RelToWd(s));
    supergraphsToWrite.insert(s);
  }
  for (const Pair& p : mustSplitConnector_) {
    const auto& [s, c] = p;
    *Stdout << "\n";
    // Connector copies are named here, and chosenCopies_ already holds the subgraph copies picked
    // earlier in the run.
    const std::string copy = getNewConfigPath(c, s, "connector");
    ConnectorDoc doc = connectorContent_[c];
    auto rel = EnvRelTo(copy, envFileMappingConnector_[p]);
    if (!rel) return Errorf("unable to calculate relative path for env file: %w", rel.error());
    doc.EnvFile() = types::SrcInfoPtr(*rel);
    connectorContent_[copy] = std::move(doc);
    connectorsToWrite.insert(copy);
    logger.Info().Msgf("Creating new Connector config file %q ...", RelToWd(copy));
  }
  // Every config that was met gets its first env file, relative to its own directory, and is
  // rewritten even if that value did not change.
  for (const auto& [c, first] : encounteredEnvFile_) {
    auto rel = EnvRelTo(c, first.second);
    if (!rel) return Errorf("failed to calculate relative path for env file: %w", rel.error());
    subgraphContent_[c].Val.Definition.Val.EnvFile = types::SrcInfoPtr(*rel);
    subgraphsToWrite.insert(c);
  }
  for (const auto& [c, first] : encounteredConnectorEnvFile_) {
    auto rel = EnvRelTo(c, first.second);
    if (!rel) return Errorf("failed to calculate relative path for env file: %w", rel.error());
    connectorContent_[c].EnvFile() = types::SrcInfoPtr(*rel);
    connectorsToWrite.insert(c);
  }

  // Writing starts only after every document has been edited, with subgraphs and connectors before
  // the supergraph configs that include the new copies; a failed write stops at that file, and
  // files written before it stay written.
  for (const std::string& path : subgraphsToWrite)
    if (Err err = WriteYaml(subgraphContent_[path], path)) return err;
  for (const std::string& path : connectorsToWrite) {
    const ConnectorDoc& doc = connectorContent_[path];
    // A connector is written back in the version it was read in.
    if (Err err = doc.V2 ? WriteYaml(*doc.V2, path) : WriteYaml(*doc.V1, path)) return err;
  }
  for (const std::string& path : supergraphsToWrite)
    if (Err err = WriteYaml(supergraphContent_[path], path)) return err;
  return nullptr;
}

}  // namespace qox::codemod::split_config_files
