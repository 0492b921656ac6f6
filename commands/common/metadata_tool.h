// What the model, command and relationship commands share: each resolves the
// subgraph config and the project root, hands its names to one runner of
// the metadata tool (whose report reaches standard output) while the
// spinner turns, and closes with the build hint.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}
namespace qox::spinner {
class Spinner;
}
namespace qox::telemetry {
class CliEvent;
}
namespace qox::pemrith {
struct Call;
}

namespace qox::commands {

struct MetadataToolRun {
  std::string Subgraph;       // --subgraph: the context's subgraph config when empty
  std::string Pattern;        // --pattern: "glob" or "literal"
  std::string Context;        // --context
  bool CI = false;            // --ci
  bool ContextGiven = false;  // --context given on the command line

  std::string Op;  // the op of the errors
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  const log::Logger* Logger = nullptr;
  const runctx::Context* RunContext = nullptr;
  telemetry::CliEvent* Event = nullptr;
  std::shared_ptr<spinner::Spinner> Spinner;
  // The absolute path of the subgraph config of the flag, else of the
  // selected context, once read; the project root above it.
  ctxutils::Lookups Lookups;
};

// Registers --subgraph, --pattern, --context and --ci, and the pattern check
// before the run.
void AddMetadataToolFlags(cli::Command& cmd, MetadataToolRun& run);
// Fills the parts of the run from the execution context.
void BindMetadataToolRun(qox::context::ExecutionContext& ec, cli::Command& cmd, MetadataToolRun& run);

// The tool run: fields are the debug fields after "project_dir" and
// "subgraph"; runner calls the tool with the subgraph config's path.
Err RunMetadataTool(const MetadataToolRun& run, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::function<Err(const pemrith::Call& call, const std::string& configPath)>& runner);

}  // namespace qox::commands
