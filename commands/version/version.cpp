#include "commands/version/version.h"

namespace qox::commands::version {

std::unique_ptr<cli::Command> NewVersionCmd(const qox::version::Version& v, const std::string& outFormat,
                                            std::ostream& out) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "version";
  cmd->GroupID = "other";
  cmd->Short = "Prints the CLI version";
  cmd->Long =
      "Use this command to print the current version of the CLI. This command can also be used to check if a new "
      "version of the CLI is available.";
  cmd->SilenceUsage = true;
  cmd->RunE = [&v, &outFormat, &out](cli::Command&, const cli::Args&) -> Err {
    return qox::version::PrintVersion(v, outFormat, out);
  };
  return cmd;
}

}  // namespace qox::commands::version
