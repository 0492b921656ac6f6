/*
 * Upgrades v1 connector configs to v2. UpgradeConnectorToV2 asks once whether to continue and
 * lists the subgraph configs of the supergraph configs. It then walks each subgraph's "connector"
 * directory for YAML files of kind Connector and version v1. UpgradeOne upgrades each found path
 * once: it casts the document to v2, picks an env file from the config or by asking, builds an env
 * mapping from that file, logs region notices and writes the config back. A failure for one
 * subgraph or one config is logged and the rest go on; an interrupt ends the run.
 */
#include "pkg/codemod/connector_v1_to_v2/update_connector_v2.h"

#include <set>

#include "pkg/codemod/read_yaml.h"
#include "pkg/codemod/utils.h"
#include "pkg/configdoc/readers.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::codemod::connector_v1_to_v2 {

namespace conn = types::connector;

Result<std::string> getEnvFileForConnector(const conn::Connector& doc, const std::string& path,
                                           const log::Logger& logger, const cmdprompter::Terminal& term) {
  // A config that names its env file is used without a question; only otherwise is the user asked.
  if (auto configured = ConfiguredEnvFile(doc.Definition.Val.EnvFile, path, logger)) return *configured;
  auto chosen = PromptEnvFileForConnector(path, "", logger, term);
  if (!chosen) return Fail(Errorf("failed to prompt for connector env files: %w", chosen.error()));
  return chosen;
}

Err generateConnectorEnvMappingFromEnvFile(const std::string& envFile, conn::Connector& doc,
                                           const log::Logger& logger) {
  auto mapping = EnvMappingFromEnvFile(envFile, logger);
  if (!mapping) return mapping.error();
  // When no mapping comes back, the document's EnvMapping is left as it was and this still
  // succeeds.
  if (*mapping) doc.Definition.Val.EnvMapping = types::SrcInfoPtr(std::move(**mapping));
  return nullptr;
}

Result<std::vector<std::string>> getConnectorDirsUnderSubgraph(const std::string& subgraphFile,
                                                               const std::string& workingDir,
                                                               const log::Logger& logger) {
  auto [doc, err] = configdoc::ReadSubgraphConfig(subgraphFile, workingDir, "", false, logger);
  if (err) return Fail(err);
  // A null document without an error is turned into an error, so the root below never reads
  // through null.
  if (!doc) return Fail(NewError("no subgraph config"));
  const std::string root =
      JoinUnlessAbs(projectdir::Dir(subgraphFile), doc->Val.Definition.Val.Generator.Val.RootPath.Val);
  auto entries = ReadDirSorted(root);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> dirs;
  // Only an entry named exactly "connector" directly in the root is kept, so there are zero or
  // one. Unlike ConnectorDirsOf, a root that cannot be listed is an error here.
  for (const DirEntry& e : *entries)
    if (e.IsDir && e.Name == "connector") dirs.push_back(fsutil::JoinClean(root, e.Name));
  return dirs;
}

namespace {

// Visits dir's entries in name order, depth first; links are not followed.
Err Walk(const std::string& dir, std::vector<std::string>& found, const log::Logger& logger) {
  auto entries = ReadDirSorted(dir);
  if (!entries) return entries.error();
  for (const DirEntry& e : *entries) {
    const std::string path = fsutil::JoinClean(dir, e.Name);
    // The YAML check looks at the name only, so a directory named like "x.yaml" is read as a
    // document too. That read fails and ends the whole walk with its error.
    if (HasYAMLExtension(e.Name)) {
      auto text = fsutil::ReadDocument(path);
      if (!text) return text.error();
      // Decoded as v1 only to read Kind and Version. A decode error ends the walk.
      conn::v1::ConnectorV1 doc;
      if (Err err = DecodeDocument(*text, doc)) return err;
      // YAML files of another kind, such as compose files, are passed over silently. Connector
      // configs of another version are logged and skipped.
      if (doc.Kind.Val == conn::kKind) {
        if (doc.Version.Val == conn::v1::kVersion) {
          logger.Info().Msgf("Found Connector config at %q", RelToWd(path));
          found.push_back(path);
        } else {
          logger.Info().Msgf("Skipping Connector config at %q as it has version %s", RelToWd(path), doc.Version.Val);
        }
      }
    }
    // A directory is descended after its own name is checked, giving a depth-first walk in name
    // order.
    if (e.IsDir)
      if (Err err = Walk(path, found, logger)) return err;
  }
  return nullptr;
}

Err UpgradeOne(const std::string& path, const UpgradeConnectorToV2Opts& opts) {
  const log::Logger& logger = *opts.Logger;
  auto v1 = ParseV1Connector(path);
  if (!v1) return v1.error();
  // The version is checked again on the parsed document; a non-v1 config is logged and skipped
  // without error.
  if (v1->Version.Val != conn::v1::kVersion) {
    logger.Info().Msgf("Skipping Connector config %q as it has version %s\n", RelToWd(path), v1->Version.Val);
    return nullptr;
  }
  auto v2 = types::Cast<conn::Connector>(*v1);
  if (!v2) return v2.error();
  types::SrcInfo<conn::Connector> doc = types::SrcInfoVal(std::move(*v2));
  // After the cast, the version is set to the v2 value and the file path is recorded on the new
  // document.
  doc.Val.Version.Val = conn::kVersion;
  doc.FilePath = path;
  auto envFile = getEnvFileForConnector(doc.Val, path, logger, opts.Term);
  if (!envFile) return envFile.error();
  if (Err err = generateConnectorEnvMappingFromEnvFile(*envFile, doc.Val, logger)) return err;
  // Given the v1 document, whose region entries are where the envFile notice looks.
  checkAndInformForRegionConfiguration(*v1, logger);
  if (Err err = WriteBackNewConfig(doc, path)) return err;
  logger.Info().Msgf("Connector config %q upgraded to v2\n", RelToWd(path));
  return nullptr;
}

}  // namespace

Result<std::vector<std::string>> getConnectorConfigFilesUnderConnectorDirs(const std::vector<std::string>& dirs,
                                                                           const log::Logger& logger) {
  std::vector<std::string> found;
  // The first directory that fails ends the search with its error, and the configs found before it
  // are dropped.
  for (const std::string& dir : dirs)
    if (Err err = Walk(dir, found, logger)) return Fail(err);
  return found;
}

void checkAndInformForRegionConfiguration(const conn::v1::ConnectorV1& doc, const log::Logger& logger) {
  const auto& regions = doc.Definition.Val.RegionConfiguration;
  // No notices when region configuration is absent, null or empty.
  if (!regions || !regions->Val || regions->Val->empty()) return;
  logger.Error().Msg(
      "Region configuration found. Add all env vars required for regions to the Connector env file and specify the "
      "mapping using the `envMapping` field in each region configuration.");
  // The envFile notice is logged at most once, at the first region that has one.
  for (const auto& region : *regions->Val) {
    if (region.Val.EnvFile) {
      logger.Error().Msg("Field `envFile` is not supported in `regionConfiguration` in Connector v2");
      return;
    }
  }
}

Err UpgradeConnectorToV2(const UpgradeConnectorToV2Opts& opts) {
  std::ostream& out = *opts.Out;
  const log::Logger& logger = *opts.Logger;
  out << "Connector config v2 introduces an `envMapping` property. Any environment variables needed by a connector "
         "now need to be specified through the `envMapping` property.\n"
      << "This transformation will find all the Connector configs under `/connector` for all subgraphs defined in "
         "the project's Supergraph configs and\n"
      << "1. Upgrade version to V2\n"
      << "2. Add environment variable mapping to the Connector config\n\n";
  auto yes = AskToContinue(out, opts.Term);
  if (!yes) return yes.error();
  // Declining returns no error and changes nothing.
  if (!*yes) return nullptr;

  auto subgraphs = GetSubgraphFilePathsUnderSupergraphs(opts.SupergraphFiles, opts.WorkingDir, logger);
  if (!subgraphs) return subgraphs.error();
  std::vector<std::string> connectors;
  for (const std::string& subgraph : *subgraphs) {
    logger.Info().Msgf("Finding Connectors configs associated with %q...", RelToWd(subgraph));
    auto dirs = getConnectorDirsUnderSubgraph(subgraph, opts.WorkingDir, logger);
    if (!dirs) {
      // An error caused by an interrupt ends the run. Any other error is logged, and the next
      // subgraph is tried.
      if (process::Interrupted()) return dirs.error();
      logger.Error().Msg(dirs.error().Message());
      continue;
    }
    auto found = getConnectorConfigFilesUnderConnectorDirs(*dirs, logger);
    if (!found) {
      if (process::Interrupted()) return found.error();
      logger.Error().Msg(found.error().Message());
      continue;
    }
    if (found->empty()) logger.Info().Msg("No Connector configs found.");
    connectors.insert(connectors.end(), found->begin(), found->end());
    // One blank line goes to out after each subgraph searched without error.
    out << "\n";
  }

  std::set<std::string> done;
  for (const std::string& path : connectors) {
    // A config reached from more than one subgraph is upgraded only once.
    if (!done.insert(path).second) continue;
    logger.Info().Msgf("Updating Connector config: %q", RelToWd(path));
    if (Err err = UpgradeOne(path, opts)) {
      // An interrupt (Ctrl-C at its question included) ends the step.
      if (process::Interrupted()) return err;
      logger.Error().Msg(err.Message());
    }
  }
  return nullptr;
}

}  // namespace qox::codemod::connector_v1_to_v2
