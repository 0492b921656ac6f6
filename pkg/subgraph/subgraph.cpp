/*
 * Reads a subgraph config and turns it into the build document's entry for that subgraph, resolves
 * and updates the subgraph's env file, and writes a config back. ConstructSubgraphMetadata reads
 * the config through GetSubgraphConfig, then reads the ".vqd" files under its includePaths,
 * resolved against the config's directory. CreateOrUpdateSubgraphEnv uses GetSubgraphEnvFilePath
 * only when no target file is given. The functions keep no shared state and need no order of
 * calls.
 */
#include "pkg/subgraph/subgraph.h"

#include "pkg/env/env.h"
#include "pkg/env/envfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/types/yaml.h"

namespace qox::subgraph {

namespace {

// Error messages show paths relative to the working directory: only the first member of the
// returned pair is used.
std::string Rel(const std::string& path) { return fsutil::GetRelFilePath(path).first; }

}  // namespace

SubgraphRead GetSubgraphConfig(const std::string& path) { return configdoc::ReadSubgraph(path); }

Result<metadata::V2Subgraph> ConstructSubgraphMetadata(const std::string& path) {
  auto [doc, err] = GetSubgraphConfig(path);
  // A read error and a missing document give the same message, so a missing file, bad YAML and an
  // unsupported version (with checks on) cannot be told apart here.
  if (err || !doc) return Fail(NewError("Subgraph config file not found"));
  const auto& def = doc->Val.Definition.Val;
  if (def.IncludePaths.Val.empty()) {
    return Fail(Errorf("At least 1 includePaths must be specified for subgraph %q in file %q", def.Name.Val,
                       Rel(path)));
  }
  std::vector<std::string> includes;
  includes.reserve(def.IncludePaths.Val.size());
  for (const auto& p : def.IncludePaths.Val) includes.push_back(p.Val);
  // Include paths resolve against the config's directory, not the working directory: "metadata" in
  // "app/subgraph.yaml" is read as "app/metadata".
  auto objects = metadata::ReadVQDFiles<metadata::V2SubgraphObject>(includes, fsutil::DirOf(path));
  if (!objects) {
    return Fail(Errorf("Failed reading include paths for subgraph %q: %w", Rel(path), objects.error()));
  }
  types::SrcInfo<std::string> name = def.Name;
  // The name keeps its line and comments as read, but carries no file path of its own.
  name.FilePath.reset();
  return metadata::NewV2Subgraph(std::move(name), std::move(*objects));
}

std::string GetSubgraphEnvFilePath(const SubgraphDoc& doc) {
  const auto& envFile = doc.Val.Definition.Val.EnvFile;
  // envFile is optional and so is its value: absent, null and "" all mean the config names no env
  // file.
  if (!envFile || !envFile->Val || envFile->Val->empty()) return "";
  return env::ConstructFQEnvFilePath(*envFile->Val, doc.FilePath.value_or(""));
}

Err CreateOrUpdateSubgraphEnv(const std::map<std::string, std::string>& vars, const std::string& targetEnvFile,
                              const SubgraphDoc& doc) {
  std::string target = targetEnvFile;
  if (target.empty()) target = GetSubgraphEnvFilePath(doc);
  if (target.empty()) {
    return Errorf("Unable to determine env file to update Env vars. Use %q flag to provide the path to env file",
                  "target-env-file");
  }
  // The file's own text is kept; a missing one is created.
  auto read = env::ReadEnv(target);
  // A file that does not exist is no error here, since UpdateEnvFile then creates it; any other
  // read failure stops before anything is written.
  if (!read && !IsNotExist(read.error())) {
    return Errorf("Error fetching environment variables of subgraph %s: %w", doc.Val.Definition.Val.Name.Val,
                  read.error());
  }
  std::vector<env::EnvUpdate> updates;
  // std::map iterates in key order, so updates are applied sorted by name: {B, A} is written as A,
  // then B.
  for (const auto& [k, v] : vars) updates.push_back(env::EnvUpdate::Set(k, v));
  return env::UpdateEnvFile(target, updates);
}

Err WriteSubgraph(const std::string& path, const types::subgraph::Subgraph& doc) {
  auto text = types::MarshalYAML(doc, 4);
  if (!text) return Errorf("unable to marshal subgraph config: %w", text.error());
  // The parent directory must already exist; writing into a missing one fails and comes back
  // behind this prefix.
  if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return Errorf("unable to write subgraph config: %w", err);
  return {};
}

}  // namespace qox::subgraph
