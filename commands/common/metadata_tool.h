// What the model, command and relationship commands share: each resolves the
// subgraph config and the project root, hands its names to one runner of
// the metadata tool (whose report reaches standard output) while the
// spinner turns, and closes with the build hint.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::pemrith {
struct Call;
}

namespace qox::commands {

// The flags and lookups of a metadata-tool command on top of the parts of
// its run.
struct MetadataToolRun : RunParts {
  std::string Subgraph;       // --subgraph: the context's subgraph config when empty
  std::string Pattern;        // --pattern: "glob" or "literal"
  std::string ContextName;    // --context
  bool CI = false;            // --ci
  bool ContextGiven = false;  // --context given on the command line

  // The absolute path of the subgraph config of the flag, else of the
  // selected context, once read; the project root above it.
  ctxutils::Lookups Lookups;
};

// Registers --subgraph, --pattern, --context and --ci, and the pattern check
// before the run.
void AddMetadataToolFlags(cli::Command& cmd, MetadataToolRun& run);
// Fills the parts of the run from the execution context.
void BindMetadataToolRun(qox::context::ExecutionContext& ec, cli::Command& cmd, MetadataToolRun& run);

// The run of an `add <connector-link-name> <name>` command: the two
// arguments taken into opts' ConnectorLink and name, its run bound, then
// runF (else run) called with opts.
template <class Opts>
cli::HookFn AddCommandRunE(qox::context::ExecutionContext& ec, std::shared_ptr<Opts> opts, std::string Opts::*name,
                           std::function<Err(const Opts&)> runF, Err (*run)(const Opts&)) {
  return [&ec, opts, name, runF, run](cli::Command& c, const cli::Args& args) -> Err {
    opts->ConnectorLink = args[0];
    (*opts).*name = args[1];
    BindMetadataToolRun(ec, c, opts->Run);
    return runF ? runF(*opts) : run(*opts);
  };
}

// A call of the metadata tool in projectDir on behalf of run: its context
// (else a background one), usage event, output and logger.
pemrith::Call MetadataToolCall(const RunParts& run, const std::string& projectDir);

// The tool run: fields are the debug fields after "project_dir" and
// "subgraph"; runner calls the tool with the subgraph config's path.
Err RunMetadataTool(const MetadataToolRun& run, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::function<Err(const pemrith::Call& call, const std::string& configPath)>& runner);

}  // namespace qox::commands
