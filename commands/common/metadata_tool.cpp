#include "commands/common/metadata_tool.h"

#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/spinner/turning.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/hints.h"
#include "pkg/utils/messages.h"

namespace qox::commands {

using interror::E;

void AddMetadataToolFlags(cli::Command& cmd, MetadataToolRun& run) {
  (void)utils::AddSubgraphFlag(cmd, &run.Subgraph);
  utils::AddPatternFlag(cmd, &run.Pattern);
  utils::AddContextAndCIFlags(cmd, &run.Context, &run.CI);
  cmd.PreRunE = [](cli::Command& c, const cli::Args&) { return utils::ValidatePatternFlag(c); };
}

void BindMetadataToolRun(qox::context::ExecutionContext& ec, cli::Command& cmd, MetadataToolRun& run) {
  run.ContextGiven = cmd.Flags().Changed("context");
  run.Op = utils::GenOpName(cmd, "RunE");
  run.Stdout = &ec.Stdout;
  run.Stderr = &ec.Stderr;
  run.Logger = &ec.Logger;
  run.RunContext = &ec.Context;
  run.Event = ec.TelemetryEvent.get();
  run.Spinner = ec.Spinner;
  run.GetSubgraphConfig = [&ec](const std::string& flag, const std::string& context, bool ci) {
    return ctxutils::GetSubgraphConfigPath(ec, flag, context, ci);
  };
  run.GetProjectDir = [&ec](const std::string& configPath) { return ctxutils::GetProjectDir(ec, configPath); };
}

Err RunMetadataTool(const MetadataToolRun& run, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::function<Err(const pemrith::Call& call, const std::string& configPath)>& runner) {
  {
    // The spinner turns on standard error while the tool reports on standard output.
    spinner::Turning turning(run.Spinner.get());
    auto configPath = run.GetSubgraphConfig(run.Subgraph, run.Context, run.CI);
    if (!configPath) return E(run.Op, utils::SubgraphConfigErr(configPath.error(), run.Subgraph));
    auto projectDir = run.GetProjectDir(*configPath);
    if (!projectDir) return E(run.Op, projectDir.error());
    if (run.Logger) {
      auto ev = run.Logger->Debug();
      ev.Str("project_dir", *projectDir).Str("subgraph", *configPath);
      for (const auto& [k, v] : fields) ev.Str(k, v);
      ev.Msg("calling pemrith cli");
    }
    pemrith::Call call{.Context = run.RunContext ? *run.RunContext : runctx::Background(),
                       .Event = run.Event,
                       .Out = run.Stdout,
                       .Logger = run.Logger,
                       .ProjectDir = *projectDir};
    if (Err err = runner(call, *configPath)) return E(run.Op, err);
  }
  std::string hint = "Build the Supergraph for local Engine: qox supergraph build local";
  if (run.ContextGiven) hint = utils::AddFlagsToHint(hint, {{"context", run.Context}});
  utils::WriteHint(*run.Stderr, hint);
  return nullptr;
}

}  // namespace qox::commands
