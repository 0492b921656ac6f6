/*
 * Builds the version command. Its handler assembles VersionOptions from the execution context at
 * run time and passes them to runF or runVersion, which prints through qox::version::PrintVersion.
 */
#include "commands/version/version.h"

#include "pkg/context/execution_context.h"

namespace qox::commands::version {

std::unique_ptr<cli::Command> NewCmdVersion(qox::context::ExecutionContext& ec,
                                            std::function<Err(const VersionOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "version";
  cmd->GroupID = "other";
  cmd->Short = "Prints the CLI version";
  cmd->Long =
      "Use this command to print the current version of the CLI. This command can also be used to check if a new "
      "version of the CLI is available.";
  cmd->SilenceUsage = true;
  cmd->RunE = [&ec, runF](cli::Command& c, const cli::Args&) -> Err {
    // Built on each run, after flags are parsed, so OutFormat carries --out (JSON in the test).
    VersionOptions opts{.Version = &ec.Version, .Run = MakeRunParts(ec, c)};
    return runF ? runF(opts) : runVersion(opts);
  };
  return cmd;
}

Err runVersion(const VersionOptions& opts) {
  return qox::version::PrintVersion(*opts.Version, opts.Run.OutFormat, *opts.Run.Out);
}

}  // namespace qox::commands::version
