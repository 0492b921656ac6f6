/*
 * Gathers what `project init` needs from the config documents on disk: the subgraph names that a
 * supergraph config lists, and the env variables that may be copied to the cloud env file. Both
 * walks go through ReadEntry. It joins each supergraph entry to the supergraph file's directory
 * and turns any reader failure into an error that names that file. The env filter first collects
 * the sources of every reserved connector variable across all subgraphs, then drops those names
 * from the parsed env file. The command's result is encoded through InitRecord.
 */
#include "pkg/project/init.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "pkg/configdoc/connector.h"
#include "pkg/env/envfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/messages/messages.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/table/tables.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::project {

namespace {

// The encoded form of InitOutput: an unset list is null in JSON and an empty
// sequence in YAML.
struct InitRecord {
  std::string Project;
  types::List<std::string> Subgraphs;

  static constexpr auto Fields() {
    using R = InitRecord;
    return std::tuple{
        types::Field{"project", &R::Project},
        types::Field{"subgraphs", &R::Subgraphs},
    };
  }
};

InitRecord ToRecord(const InitOutput& out) {
  // Subgraphs starts as an unset list and a present optional is copied in. So a present but empty
  // vector still encodes as [], while an absent one stays unset.
  InitRecord r{.Project = out.Project, .Subgraphs = {}};
  if (out.Subgraphs) r.Subgraphs = types::List<std::string>::Of(*out.Subgraphs);
  return r;
}

bool IsReserved(const std::string& name) {
  // The comparison is exact and case-sensitive, so "otel_service_name" does not match
  // "OTEL_SERVICE_NAME".
  return std::ranges::any_of(reservedConnectorEnvVars, [&](const char* r) { return name == r; });
}

// The directory of the document's file, against which its paths are joined.
std::string DocDir(const types::Text& filePath) { return projectdir::Dir(filePath.value_or("")); }

// The subgraph config of one supergraph entry; any reader error fails,
// naming the file.
Result<configdoc::SubgraphDoc> ReadEntry(const std::string& supergraphDir, const std::string& entry,
                                                 const std::string& workingDir, const std::string& contextName,
                                                 bool ci, const log::Logger& logger) {
  // Entries are relative to the supergraph file's directory; for example "app/subgraph.yaml" under
  // "/p" becomes "/p/app/subgraph.yaml".
  const std::string path = fsutil::JoinClean(supergraphDir, entry);
  auto [doc, err] = configdoc::ReadSubgraphConfig(path, workingDir, contextName, ci, logger);
  if (err) return Fail(messages::SubgraphConfigReadErr(err, path));
  // A reader that returns neither an error nor a document is still treated as a failure.
  if (!doc) return Fail(NewError("no subgraph config read"));
  return std::move(*doc);
}

}  // namespace

Result<std::string> InitOutputJSON(const InitOutput& out) { return types::WriteJSON(ToRecord(out), {.Indent = " "}); }

Result<std::string> InitOutputYAML(const InitOutput& out) { return types::MarshalYAML(ToRecord(out)); }

Result<std::vector<std::string>> GetSubgraphNames(const configdoc::SupergraphDoc& supergraph,
                                                  const log::Logger& logger) {
  std::vector<std::string> names;
  const std::string dir = DocDir(supergraph.FilePath);
  for (const auto& entry : supergraph.Val.Definition.Val.Subgraphs.Val) {
    // Only names are needed, so each entry is read with an empty working directory, an empty
    // context name and ci set.
    auto doc = ReadEntry(dir, entry.Val, "", "", true, logger);
    // The first unreadable entry stops the walk, and any names gathered so far are dropped.
    if (!doc) return Fail(doc.error());
    names.push_back(doc->Val.Definition.Val.Name.Val);
  }
  return names;
}

Result<std::vector<std::string>> getExcludedLocalEnvVars(const std::string& workingDir,
                                                         const std::string& contextName, bool ci,
                                                         const configdoc::SupergraphDoc& supergraph,
                                                         const log::Logger& logger) {
  std::vector<std::string> excluded;
  const std::string dir = DocDir(supergraph.FilePath);
  for (const auto& entry : supergraph.Val.Definition.Val.Subgraphs.Val) {
    auto doc = ReadEntry(dir, entry.Val, workingDir, contextName, ci, logger);
    if (!doc) return Fail(doc.error());
    const auto& connectors = doc->Val.Definition.Val.Connectors;
    // A subgraph whose connectors key is absent or null adds nothing.
    if (!connectors || !connectors->Val) continue;
    // Connector paths are relative to the subgraph file, not the supergraph file:
    // "../app/connector/other.yaml" listed in more/subgraph.yaml resolves to
    // app/connector/other.yaml.
    const std::string subgraphDir = DocDir(doc->FilePath);
    for (const auto& c : *connectors->Val) {
      const std::string path = fsutil::JoinClean(subgraphDir, c.Val.Path.Val);
      auto [conn, err] = configdoc::ReadConnectorConfig(path);
      if (err) return Fail(Errorf("Unable to read Connector config file %q: %w", fsutil::GetRelFilePath(path).first, err));
      if (!conn) return Fail(NewError("no connector config read"));
      // A source is excluded if any connector maps it to a reserved target, even when another
      // connector maps it to an ordinary one, so the list can hold duplicates.
      for (const auto& [target, source] : types::connector::Mapping(conn->Val.Definition.Val.EnvMapping)) {
        if (IsReserved(target)) excluded.push_back(source);
      }
    }
  }
  return excluded;
}

Result<std::map<std::string, std::string>> GetParsedAndFilteredCloudEnvVars(
    const std::string& workingDir, const std::string& envFilePath, const std::string& contextName, bool ci,
    const configdoc::SupergraphDoc& supergraph, const log::Logger& logger) {
  auto excluded = getExcludedLocalEnvVars(workingDir, contextName, ci, supergraph, logger);
  if (!excluded) return Fail(excluded.error());
  auto vars = env::ReadEnv(envFilePath);
  if (!vars) return Fail(vars.error());
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : *vars) {
    // A name is kept unless it exactly matches an excluded source; values pass through as the env
    // reader returned them.
    if (std::ranges::find(*excluded, name) == excluded->end()) kept.emplace(name, value);
  }
  return kept;
}

bool EnvFileExists(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as absent. Any other stat failure reports true, such as EACCES, or ENOTDIR
  // for a path below a regular file.
  if (::stat(path.c_str(), &st) != 0) return errno != ENOENT;
  // A directory at the path counts as no env file.
  return !S_ISDIR(st.st_mode);
}

void RenderInitProjectTable(std::ostream& w, const std::string& project, const std::vector<std::string>& subgraphs) {
  std::vector<table::Row> rows{{"Project", project}};
  if (!subgraphs.empty()) {
    std::string joined;
    // Names are joined with bare commas; {"globals", "app"} gives "globals,app".
    for (size_t i = 0; i < subgraphs.size(); ++i) joined += (i ? "," : "") + subgraphs[i];
    rows.push_back({"Subgraphs", joined});
  }
  table::RenderColoredTable(w, {}, rows);
}

}  // namespace qox::project
