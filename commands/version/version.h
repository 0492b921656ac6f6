// The `version` command: prints the tool's version.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/version/version.h"

namespace qox::commands::version {

// The command prints v in the output format held by outFormat (read when it
// runs, after the flags are parsed) on out. The references must outlive it.
std::unique_ptr<cli::Command> NewVersionCmd(const qox::version::Version& v, const std::string& outFormat,
                                            std::ostream& out);

}  // namespace qox::commands::version
