// The `console` command: opens the web console in the user's browser (a
// project's page, one of its builds, or the local development console).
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

namespace qox::commands::console {

// What the command works with: its flags, then what it takes from the run.
struct ConsoleOptions {
  std::string Project;       // --project
  std::string BuildVersion;  // --build-version
  bool Local = false;        // --local
  std::string URL;           // --url: the local engine's address

  std::string ConsoleHost;                                  // the configured console host, else the built-in one
  RunParts Run;
  ctxutils::Lookups Lookups;  // the project context's project name
};

// The command; it calls runF with the options when given, else runConsole.
std::unique_ptr<cli::Command> NewCmdConsole(qox::context::ExecutionContext& ec,
                                            std::function<Err(const ConsoleOptions&)> runF = nullptr);

// Opens the local console (with the engine's address) when asked, else the
// page of the project (or one of its builds) named by --project or the
// project context.
Err runConsole(const ConsoleOptions& opts);

}  // namespace qox::commands::console
