/*
 * Builds what a supergraph build sends from one supergraph config: a build document entry for each
 * subgraph, and the env var values for each subgraph. Both builders walk the config's subgraph
 * list in order. Each resolves every listed path against the directory of the supergraph file and
 * stops at the first subgraph that fails. ConstructMetadata wraps the subgraph entries into a
 * versioned document, and on error still returns a document carrying only the version. The
 * functions share no state, and each reads the subgraph configs itself.
 */
#include "pkg/supergraph/metadata.h"

#include "pkg/env/env.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/maybe.h"
#include "pkg/printf/printf.h"
#include "pkg/subgraph/build.h"
#include "pkg/subgraph/subgraph.h"

namespace qox::supergraph {

Result<std::vector<metadata::V2Subgraph>> ConstructAllSubgraphMetadata(const log::Logger& logger,
                                                                      const SupergraphDoc& doc) {
  std::vector<metadata::V2Subgraph> out;
  // Paths in the list are relative to the supergraph file, so without that path none of them could
  // be resolved; this is checked before the list is looked at.
  if (!doc.FilePath || doc.FilePath->empty()) return Fail(NewError("Supergraph config file path not provided"));
  const auto& subgraphs = doc.Val.Definition.Val.Subgraphs.Val;
  if (subgraphs.empty()) {
    logger.Debug().Msgf("no subgraph config specified in Supergraph config %q", *doc.FilePath);
    return out;
  }
  std::string dir = fsutil::DirOf(*doc.FilePath);
  out.reserve(subgraphs.size());
  for (const auto& p : subgraphs) {
    // For example, a config at "proj/supergraph.yaml" listing "app/subgraph.yaml" reads
    // "proj/app/subgraph.yaml".
    auto sg = subgraph::ConstructSubgraphMetadata(fsutil::JoinClean(dir, p.Val));
    if (!sg) return Fail(sg.error());
    out.push_back(std::move(*sg));
  }
  return out;
}

std::pair<metadata::V2Metadata, Err> ConstructMetadata(const log::Logger& logger, const SupergraphDoc& doc) {
  auto all = ConstructAllSubgraphMetadata(logger, doc);
  if (!all) {
    metadata::V2Metadata md;
    // Only the version is set on failure, so the caller still gets a document to pair with the
    // error.
    md.Version.Val = std::string(metadata::kMetadataVersion);
    return {std::move(md), all.error()};
  }
  return {metadata::NewV2Metadata(std::move(*all)), Err{}};
}

Result<gql::EnvironmentVariablesV3> ConstructSupergraphBuildEnvVars(const env::EnvMap& overrideVars,
                                                                    const std::vector<std::string>& overrideFiles,
                                                                    const log::Logger& logger,
                                                                    const SupergraphDoc& doc) {
  gql::EnvironmentVariablesV3 out;
  const auto& subgraphs = doc.Val.Definition.Val.Subgraphs.Val;
  if (subgraphs.empty()) {
    logger.Debug().Msgf("no Subgraph config specified in Supergraph config %q", doc.FilePath.value_or(""));
    return out;
  }
  // Only reached when the list is non-empty, so an empty list leaves this map unset rather than
  // empty.
  out.Supergraph_environment_variables.Entries.emplace();
  // Unlike ConstructAllSubgraphMetadata, a missing file path is not rejected here; an empty string
  // is used in its place.
  std::string dir = fsutil::DirOf(doc.FilePath.value_or(""));
  out.Subgraph_environment_variables.reserve(subgraphs.size());
  for (const auto& p : subgraphs) {
    auto [sg, err] = subgraph::GetSubgraphConfig(fsutil::JoinClean(dir, p.Val));
    if (err) return Fail(err);
    auto entry = subgraph::BuildEnvVars(*sg, overrideVars, overrideFiles, logger);
    if (!entry) return Fail(entry.error());
    out.Subgraph_environment_variables.push_back(qox::gql::Some(std::move(*entry)));
  }
  return out;
}

}  // namespace qox::supergraph
