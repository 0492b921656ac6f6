// The `connector-link show` command: the metadata tool prints a
// DataConnectorLink's details on standard output.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::pemrith {
struct Call;
struct LinkOpts;
}

namespace qox::commands::connectorlink {

struct ShowOptions {
  std::string LinkName;  // <connector-link-name>
  std::string Subgraph;  // --subgraph: the context's subgraph config when empty
  std::string ContextName;   // --context
  bool CI = false;       // --ci: the project context is not read

  RunParts Run;
  // The absolute path of the subgraph config of the flag, else of the
  // selected context, once read (version checked); the project root above it.
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> NewCmdShow(qox::context::ExecutionContext& ec,
                                         std::function<Err(const ShowOptions&)> runF = nullptr);
Err runShow(const ShowOptions& opts);

// What show and add-resources share: their options filled from the
// execution context, and the run that reads the subgraph config, finds the
// project root and runs one tool line on the link while the spinner turns.
void BindLinkToolOptions(qox::context::ExecutionContext& ec, cli::Command& c, const cli::Args& args, ShowOptions& opts);
Err RunLinkTool(const ShowOptions& opts,
                const std::function<Err(const pemrith::Call& call, const pemrith::LinkOpts& link)>& tool);

}  // namespace qox::commands::connectorlink
