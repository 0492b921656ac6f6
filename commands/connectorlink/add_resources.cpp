/*
 * Builds the `connector-link add-resources` command and its run. It takes the same flags and
 * option binding as `show`, then hands the link to the metadata tool's track-all-entities step
 * through RunLinkTool. Only after that step succeeds does it write a hint to build the local
 * Supergraph. The options sit in a shared_ptr captured by RunE, so the flag pointers set here stay
 * valid after NewCmdAddResources returns.
 */
#include "commands/connectorlink/add_resources.h"

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands::connectorlink {

using interror::E;

std::unique_ptr<cli::Command> NewCmdAddResources(qox::context::ExecutionContext& ec,
                                                 std::function<Err(const AddResourcesOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<AddResourcesOptions>();
  cmd->Use = "add-resources <connector-link-name>";
  cmd->Short = "Add all models, commands and relationships from a DataConnectorLink's schema";
  cmd->Example = commands::GetExamples(
      {{"Add all models, commands and relationships from the schema of DataConnectorLink 'mydb' for Subgraph config "
        "'app'",
        "qox connector-link add-resources mydb --subgraph ./app/subgraph.yaml"}});
  cmd->Args = commands::ExactOneArg("connector-link-name");
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // When runF is given it replaces the real run, so a caller can inspect the bound options without
  // the metadata tool running.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    BindLinkToolOptions(ec, c, args, *opts);
    // Records whether --context was set explicitly, so the hint repeats the flag only then; a
    // context picked by default is left out of the hint.
    opts->ContextGiven = c.Flags().Changed("context");
    return runF ? runF(*opts) : runAddResources(*opts);
  };
  return cmd;
}

Err runAddResources(const AddResourcesOptions& opts) {
  // A failed tool step returns here, before any hint is written.
  if (Err err = RunLinkTool(opts, pemrith::TrackAllEntities)) return err;
  std::string hint = "Build the Supergraph for local Engine: qox supergraph build local";
  // For example, `--context staging` on the command line makes the build hint carry that context
  // flag too.
  if (opts.ContextGiven) hint = hints::AddFlagsToHint(hint, {{"context", opts.ContextName}});
  hints::WriteHint(*opts.Run.ErrOut, hint);
  return nullptr;
}

}  // namespace qox::commands::connectorlink
