/*
 * Upgrades every subgraph config named by the given supergraph configs from v1 to v2, after one
 * yes/no question. For each config, UpgradeOne parses the v1 document, skips any other version,
 * casts it to the v2 type and sets the version. It then finds the env file (the config's own
 * envFile, else a prompt), adds an envMapping built from that file's variables and writes the
 * whole document back. A failure in one config is logged and the loop moves on, unless the process
 * was interrupted.
 */
#include "pkg/codemod/subgraph_v1_to_v2/upgrade_subgraph_v2.h"

#include "pkg/codemod/utils.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/types/record.h"

namespace qox::codemod::subgraph_v1_to_v2 {

namespace sg = types::subgraph;

Result<std::string> getEnvFileForSubgraph(const sg::Subgraph& doc, const std::string& path, const log::Logger& logger,
                                          const cmdprompter::Terminal& term) {
  // A configured envFile wins and is resolved against the config's directory, so no question is
  // asked. The prompt gets no supergraph, so files containing "local" are listed first.
  if (auto configured = ConfiguredEnvFile(doc.Definition.Val.EnvFile, path, logger)) return *configured;
  return PromptEnvFileForSubgraph(path, "", logger, term);
}

Err generateSubgraphEnvMappingFromEnvFile(const std::string& envFile, sg::Subgraph& doc, const log::Logger& logger) {
  // An empty path from a skipped prompt also reaches this read; the tests show it fails with an
  // env-file error, which leaves the config at v1.
  auto mapping = EnvMappingFromEnvFile(envFile, logger);
  if (!mapping) return mapping.error();
  // With no variables the mapping is absent and EnvMapping is left as it was.
  if (*mapping) doc.Definition.Val.EnvMapping = types::SrcInfoPtr(std::move(**mapping));
  return nullptr;
}

namespace {

// Upgrades one config; returns the error to log, the config left unchanged.
Err UpgradeOne(const std::string& path, const UpgradeSubgraphV1ToV2Opts& opts) {
  const log::Logger& logger = *opts.Logger;
  auto v1 = ParseV1Subgraph(path);
  if (!v1) return v1.error();
  // Only v1 configs change, so a second run logs a skip for each config it already upgraded.
  if (v1->Version.Val != types::subgraph::v1::kVersion) {
    logger.Info().Msgf("Skipping Subgraph config %q as it has version %s\n", RelToWd(path), v1->Version.Val);
    return nullptr;
  }
  auto v2 = types::Cast<sg::Subgraph>(*v1);
  if (!v2) return v2.error();
  types::SrcInfo<sg::Subgraph> doc = types::SrcInfoVal(std::move(*v2));
  doc.Val.Version.Val = sg::kVersion;
  doc.FilePath = path;
  auto envFile = getEnvFileForSubgraph(doc.Val, path, logger, opts.Term);
  if (!envFile) return envFile.error();
  if (Err err = generateSubgraphEnvMappingFromEnvFile(*envFile, doc.Val, logger)) return err;
  // The file is written only after every earlier step has succeeded, so any earlier failure leaves
  // it unchanged on disk.
  if (Err err = WriteBackNewConfig(doc, path)) return err;
  logger.Info().Msgf("Subgraph config %q upgraded to v2\n", RelToWd(path));
  return nullptr;
}

}  // namespace

Err UpgradeSubgraphV1ToV2(const UpgradeSubgraphV1ToV2Opts& opts) {
  std::ostream& out = *opts.Out;
  const log::Logger& logger = *opts.Logger;
  out << "Subgraph config v2 introduces an `envMapping` property. Any environment variables needed by a subgraph "
         "now need to be specified through the `envMapping` property.\n"
      << "This transformation will look through all the Subgraph configs defined in the project's Supergraph "
         "configs and\n"
      << "1. Upgrade version to V2\n"
      << "2. Add environment variable mapping to the Subgraph config\n\n";
  auto yes = AskToContinue(out, opts.Term);
  if (!yes) return yes.error();
  // Declining is not an error, and nothing is read or written.
  if (!*yes) return nullptr;

  // The list is de-duplicated across supergraphs, so a config named by both is upgraded once.
  auto subgraphs = GetSubgraphFilePathsUnderSupergraphs(opts.SupergraphFiles, opts.WorkingDir, logger);
  if (!subgraphs) return subgraphs.error();
  for (const std::string& path : *subgraphs) {
    logger.Info().Msgf("Updating Subgraph config: %q", RelToWd(path));
    if (Err err = UpgradeOne(path, opts)) {
      // An interrupt (Ctrl-C at its question included) ends the step.
      if (process::Interrupted()) return err;
      // Any other failure is logged at error level, and the remaining configs are still upgraded.
      logger.Error().Msg(err.Message());
    }
  }
  return nullptr;
}

}  // namespace qox::codemod::subgraph_v1_to_v2
