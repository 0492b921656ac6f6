/*
 * Builds `connector-link show` and holds the run it shares with add-resources. BindLinkToolOptions
 * fills the link name, run parts and lookups when RunE fires. RunLinkTool then resolves the
 * subgraph config path and the project root above it, builds the metadata tool call, and runs the
 * given tool step on the link. runShow passes the show step; every failure is wrapped with the
 * command's op.
 */
#include "commands/connectorlink/show.h"

#include "commands/common/flags.h"
#include "commands/common/metadata_tool.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands::connectorlink {

using interror::E;

std::unique_ptr<cli::Command> NewCmdShow(qox::context::ExecutionContext& ec,
                                         std::function<Err(const ShowOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<ShowOptions>();
  cmd->Use = "show <connector-link-name>";
  cmd->Short = "Show DataConnectorLink details";
  cmd->Example = commands::GetExamples({{"Show DataConnectorLink details for `mydb`", "qox connector-link show mydb"}});
  cmd->Args = commands::ExactOneArg("connector-link-name");
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    BindLinkToolOptions(ec, c, args, *opts);
    return runF ? runF(*opts) : runShow(*opts);
  };
  return cmd;
}

void BindLinkToolOptions(qox::context::ExecutionContext& ec, cli::Command& c, const cli::Args& args,
                         ShowOptions& opts) {
  // args holds exactly one element here, since ExactOneArg rejects any other count before RunE
  // runs.
  opts.LinkName = args[0];
  opts.Run = MakeRunParts(ec, c);
  opts.Lookups = ctxutils::MakeLookups(ec);
}

Err RunLinkTool(const ShowOptions& opts,
                const std::function<Err(const pemrith::Call& call, const pemrith::LinkOpts& link)>& tool) {
  // The spinner keeps turning on standard error while the tool prints.
  SpinnerScope spin(opts.Run);

  auto configPath = opts.Lookups.GetSubgraphConfigPath(opts.Subgraph, opts.ContextName, opts.CI);
  // SubgraphConfigErr is given the --subgraph value, so the message names the path the user
  // passed.
  if (!configPath) return E(opts.Run.Op, messages::SubgraphConfigErr(configPath.error(), opts.Subgraph));
  auto projectDir = opts.Lookups.GetProjectDir(*configPath);
  // Wrapped with the op like every failure here, so the command's error record is in the chain.
  if (!projectDir) return E(opts.Run.Op, projectDir.error());

  const pemrith::Call call = MetadataToolCall(opts.Run, *projectDir);
  // The tool gets the absolute config path and the link name, and its error is wrapped with the op
  // too.
  if (Err err = tool(call, {.SubgraphConfigPath = *configPath, .LinkName = opts.LinkName})) return E(opts.Run.Op, err);
  return nullptr;
}

Err runShow(const ShowOptions& opts) { return RunLinkTool(opts, pemrith::ShowDataConnectorLink); }

}  // namespace qox::commands::connectorlink
