/*
 * Builds and runs the two metadata upgrade commands. The run resolves the project root and one
 * config path, from the flags or the selected context, and hands both to the metadata tool's
 * codemod chosen by Which. Every failure is wrapped with the run's operation name.
 */
#include "commands/codemod/metadata_upgrade.h"

#include "commands/common/flags.h"
#include "commands/common/metadata_tool.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands::codemod {

using interror::E;

// Shared by both upgrade commands: flags, examples and the run's parts.
std::unique_ptr<cli::Command> NewMetadataUpgradeCmd(qox::context::ExecutionContext& ec, MetadataUpgrade which,
                                                    const std::string& use, const std::string& shortHelp,
                                                    std::function<Err(const MetadataUpgradeOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<MetadataUpgradeOptions>();
  opts->Which = which;
  cmd->Use = use;
  cmd->GroupID = "metadata-upgrade";
  cmd->Short = shortHelp;
  cmd->Example = commands::GetExamples({{"Run on the supergraph defined in the context", "qox codemod " + use},
                                     {"Run on a specific supergraph",
                                      "qox codemod " + use + " --supergraph ./supergraph.cloud.yaml"},
                                     {"Run on a specific subgraph", "qox codemod " + use + " --subgraph app/subgraph.yaml"}});
  (void)commands::AddSupergraphFlag(*cmd, &opts->Supergraph);
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // --subgraph and --supergraph cannot be given together. With neither, the run looks up the
  // supergraph config through the context.
  cmd->MarkFlagsMutuallyExclusive({"subgraph", "supergraph"});
  // The run parts and lookups are taken from the execution context when the command runs, not when
  // it is built.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runMetadataUpgrade(*opts);
  };
  return cmd;
}

Err runMetadataUpgrade(const MetadataUpgradeOptions& opts) {
  const std::string& op = opts.Run.Op;
  auto projectDir = opts.Lookups.GetProjectDir("");
  if (!projectDir) return E(op, projectDir.error());
  pemrith::CodemodOpts paths;
  // Exactly one of the two paths is set: the subgraph one when --subgraph is given, else the
  // supergraph one.
  if (!opts.Subgraph.empty()) {
    auto path = opts.Lookups.GetSubgraphConfigPath(opts.Subgraph, opts.ContextName, opts.CI);
    if (!path) return E(op, path.error());
    paths.SubgraphConfigPath = *path;
  } else {
    auto doc = opts.Lookups.GetSupergraphConfig(opts.Supergraph, opts.ContextName, opts.CI);
    if (!doc) return E(op, doc.error());
    // A supergraph config with no file path passes "" to the tool.
    paths.SupergraphConfigPath = doc->FilePath.value_or("");
  }
  opts.Run.Logger->Debug()
      .Str("project_dir", *projectDir)
      .Str("supergraph", paths.SupergraphConfigPath)
      .Str("subgraph", paths.SubgraphConfigPath)
      .Msg("calling pemrith cli");
  const pemrith::Call call = MetadataToolCall(opts.Run, *projectDir);
  // Any Which other than GraphqlConfigAggregate runs the object boolean expression upgrade.
  Err err = opts.Which == MetadataUpgrade::GraphqlConfigAggregate
                ? pemrith::UpgradeGraphqlConfigAggregateCodemod(call, paths)
                : pemrith::UpgradeObjectBoolExpsCodemod(call, paths);
  if (err) return E(op, err);
  return nullptr;
}

}  // namespace qox::commands::codemod
