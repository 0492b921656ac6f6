/*
 * Steps shared by the metadata-tool commands: flag registration with a pattern check in PreRunE,
 * binding the run to the execution context, building the tool call, and running it.
 * RunMetadataTool resolves the subgraph config, then the project root above it, logs both at debug
 * level and passes them to the runner. A failure at any step returns at once, wrapped under
 * run.Op. The build hint is written only after the spinner scope closes with the runner's success.
 */
#include "commands/common/metadata_tool.h"

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands {

using interror::E;

void AddMetadataToolFlags(cli::Command& cmd, MetadataToolRun& run) {
  (void)commands::AddSubgraphFlag(cmd, &run.Subgraph);
  commands::AddPatternFlag(cmd, &run.Pattern);
  commands::AddContextAndCIFlags(cmd, &run.ContextName, &run.CI);
  // The pattern is checked in PreRunE, so RunE runs only after ValidatePatternFlag has accepted
  // it.
  cmd.PreRunE = [](cli::Command& c, const cli::Args&) { return commands::ValidatePatternFlag(c); };
}

void BindMetadataToolRun(qox::context::ExecutionContext& ec, cli::Command& cmd, MetadataToolRun& run) {
  // Changed is recorded so that the closing hint repeats --context only when the user gave it.
  run.ContextGiven = cmd.Flags().Changed("context");
  // Assigning through the base reference replaces only the RunParts part of run and keeps its flag
  // fields.
  static_cast<RunParts&>(run) = MakeRunParts(ec, cmd);
  run.Lookups = ctxutils::MakeLookups(ec);
}

pemrith::Call MetadataToolCall(const RunParts& run, const std::string& projectDir) {
  return pemrith::Call{.Context = run.Context ? *run.Context : runctx::Background(),
                       .Event = run.Event,
                       .Out = run.Out,
                       .Logger = run.Logger,
                       .ProjectDir = projectDir};
}

Err RunMetadataTool(const MetadataToolRun& run, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::function<Err(const pemrith::Call& call, const std::string& configPath)>& runner) {
  {
    // The spinner turns on standard error while the tool reports on standard output.
    SpinnerScope spin(run);
    auto configPath = run.Lookups.GetSubgraphConfigPath(run.Subgraph, run.ContextName, run.CI);
    if (!configPath) return E(run.Op, messages::SubgraphConfigErr(configPath.error(), run.Subgraph));
    auto projectDir = run.Lookups.GetProjectDir(*configPath);
    if (!projectDir) return E(run.Op, projectDir.error());
    if (run.Logger) {
      auto ev = run.Logger->Debug();
      ev.Str("project_dir", *projectDir).Str("subgraph", *configPath);
      for (const auto& [k, v] : fields) ev.Str(k, v);
      ev.Msg("calling pemrith cli");
    }
    if (Err err = runner(MetadataToolCall(run, *projectDir), *configPath)) return E(run.Op, err);
  }
  std::string hint = "Build the Supergraph for local Engine: qox supergraph build local";
  // For example, with --context dev the hint ends in "--context dev".
  if (run.ContextGiven) hint = hints::AddFlagsToHint(hint, {{"context", run.ContextName}});
  hints::WriteHint(*run.ErrOut, hint);
  return nullptr;
}

}  // namespace qox::commands
